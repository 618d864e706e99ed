# The peer: logsieve's age cut (-d maxdays), level filter (-l level) and
# empty-line rules (-0 when rmempty=1) in awk, for a log of lone-LF lines
# without control characters, of less than a year that ends by today, with
# no husky header. Variables: today (day of the year, no leap
# day), maxdays, level, rmempty.
BEGIN {
  FS = "\n"  # no field splitting: only whole lines are looked at
  split("31 28 31 30 31 30 31 31 30 31 30 31", len, " ")
  split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", names, " ")
  sum = 0
  for (m = 1; m <= 12; m++) {
    before[names[m]] = sum
    sum += len[m]
  }
  levels = substr("!+*-#: ", 1, level + 1)
  if (level >= 1) levels = levels "?"  # binkd's errors, with row 1
  cutting = maxdays > 0
  prevempty = 0
}
{
  if ($0 ~ / $/) sub(/ +$/, "")
  n = length($0)
  keep = 1
  d = substr($0, 3, 2)
  dated = 0
  if (d ~ /^ *\+?[0-9]+$/ || d == "-0") {
    dated = 1
    day = d + 0
  } else if (d ~ /^\$[0-9A-Fa-f]$/) {
    dated = 1
    day = index("0123456789abcdef", tolower(substr(d, 2, 1))) - 1
  }
  if (dated) {
    if (n >= 8) {
      mon = substr($0, 6, 3)
      if (mon in before) day += before[mon]
    }
    if (cutting) {
      age = today - day
      if (age < 0) age += 365
      if (age <= maxdays) cutting = 0
      else keep = 0
    }
    if (keep && level >= 0 && index(levels, substr($0, 1, 1)) == 0) keep = 0
  } else if (n > 0 && !cutting) {
    # logsieve warns on the console here; the line stays
  } else if (rmempty || prevempty) {
    keep = 0
  }
  if (keep) {
    print
    prevempty = n == 0
  }
}
