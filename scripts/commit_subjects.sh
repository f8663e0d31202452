#!/usr/bin/env bash
# Checks that every commit after the first one held to the rule has a subject of
# the form `area: what changed` in at most 72 characters (merge commits aside).
# Earlier history is left as it was written. A clone without that commit (a
# shallow one) has nothing to check.
set -euo pipefail
cd "$(dirname "$0")/.."
since=12bfada2b891adecdfcb5739a7f60c268d6e8ea5
if ! git rev-parse -q --verify "$since^{commit}" >/dev/null 2>&1; then
  echo "commit subjects: $since is not in this clone; nothing to check"
  exit 0
fi
# Shared with other branches before this check ran on them, so kept as written.
known="78653a848357a5f2731d86d116bf6ff07b9639ba f266f163a56fede2864077883362338d3deb0e88"
bad=$(git log --no-merges --format='%H %s' "$since..HEAD" |
  awk -v known="$known" '{ s = substr($0, index($0, " ") + 1) }
       index(" " known " ", " " $1 " ") { next }
       length(s) > 72 || s !~ /^[A-Za-z0-9_.\/+-]+(, [A-Za-z0-9_.\/+-]+)*: [^ ]/ { print }')
if [ -n "$bad" ]; then
  printf 'commit subjects that are not `area: what changed` in at most 72 characters:\n%s\n' "$bad" >&2
  exit 1
fi
echo "commit subjects: $(git rev-list --no-merges --count "$since..HEAD") since $since, each \`area: what changed\` in at most 72"
