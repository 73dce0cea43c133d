# Shared by the checks of the example builds: a scratch directory, failures
# that are counted, and edits of the copied sources.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Time stamps come from a clock that may move only every few milliseconds, so
# an edit made right after a build could get the time stamp of the build's
# outputs and not look newer than them: wait a little before each edit.
edit() {
  sleep 0.05
  "$@"
}

# merge_header FILE NAME: replace the line `#include "NAME"` of FILE by the
# text of NAME (next to FILE) and delete NAME, so the header is gone.
merge_header() {
  local file=$1 name=$2
  local header
  header="$(dirname "$file")/$name"
  awk -v line="#include \"$name\"" -v header="$header" '
    $0 == line { while ((getline l < header) > 0) print l; found = 1; next }
    { print }
    END { exit !found }' "$file" >"$file.new" || { fail "no #include \"$name\" in $file"; return; }
  mv "$file.new" "$file"
  rm "$header"
}

# Append a line to a file.
append() { printf '%s\n' "$2" >>"$1"; }

# Replace every TEXT by NEW in FILE (literal texts without a |).
replace() { sed -i "s|$2|$3|g" "$1"; }
