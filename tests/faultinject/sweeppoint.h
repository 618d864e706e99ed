// The points of the fault sweep (a call, its index, a fault kind, the
// files it may hit) and the verdict on a run faulted at one.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sweeputil.h"

namespace sweeputil {

enum class Kind { Once, Persist, Eintr, Short, Term, Kill };

const char* KindName(Kind k);

// Which files a fault may hit: all, only the log, or only the work files.
enum class Scope { All, Log, Work };

const char* ScopeName(Scope s);

struct Point {
  const Fixture* Fx;
  Scope Where;
  std::string Call;
  long Nth;
  Kind What;
};

struct Verdict {
  int Exit = -1;
  bool Survived = true;
  bool Lost = false;
  bool Recovered = false;  // a second run after a kill left the cleaned log
  std::string Why;
  void Fail(const std::string& why) {
    Survived = false;
    if (!Why.empty()) Why += "; ";
    Why += why;
  }
};

// Calls per name of an undisturbed run, on the files of `where`.
std::map<std::string, long> CountCalls(const Fixture& fx, Scope where, Exec& run);

// The run faulted at `p`, judged, and settled by a second run where needed.
Verdict TryPoint(const Point& p);

// Every fault kind that makes sense at each counted call.
std::vector<Point> PointsFor(const Fixture* fx, Scope where,
                             const std::map<std::string, long>& counts);

std::string PointName(const Point& p);

// A break honoured at one call must be honoured at every earlier call of
// the same kind: the run may finish only when the signal came late.
void CheckBreaksInOrder(const std::vector<Point>& points, const std::vector<Verdict>& verdicts);

}  // namespace sweeputil
