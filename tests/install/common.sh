# Shared by the install tests: a temporary directory removed at exit, and
# checks that print what went wrong.
set -euo pipefail
export LC_ALL=C
tmp=$(mktemp -d "${TMPDIR:-/tmp}/logsieve-install-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Log dates N days before today, as the mailers write them.
day() { date -d "$1 days ago" '+%d %b'; }
