#!/usr/bin/env bash
# Fails when a commit after the one named below breaks the project's rule for
# messages: a subject of at most 72 characters and a body that says why. Merge
# commits are held to it too from MERGES_BASE on: a merge says what it brings
# together and why then. Skips, saying why, outside a git checkout.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# Commits before this one were written before the check existed.
BASE=0c572628ecfaa341a2ab01d261798c56b832bf86
# Merges before this one carry git's subject alone.
MERGES_BASE=da0e56d51dc9e10ba9b0aa7a6fb3a922748550e6
if ! git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1; then
  echo "commit check: skipped, $ROOT is not a git checkout"
  exit 0
fi
for base in "$BASE" "$MERGES_BASE"; do
  if ! git -C "$ROOT" cat-file -e "$base^{commit}" 2>/dev/null; then
    echo "commit check: skipped, the checkout's history does not reach $base"
    exit 0
  fi
done
bad=0
while read -r h; do
  subject=$(git -C "$ROOT" log -1 --format=%s "$h")
  body=$(git -C "$ROOT" log -1 --format=%b "$h" | grep -c . || true)
  if [ ${#subject} -gt 72 ]; then
    echo "$h: subject of ${#subject} characters (at most 72): $subject"
    bad=1
  fi
  if [ "$body" -eq 0 ]; then
    echo "$h: no body saying why: $subject"
    bad=1
  fi
done < <(git -C "$ROOT" rev-list --no-merges "$BASE..HEAD"; git -C "$ROOT" rev-list --merges "$MERGES_BASE..HEAD")
if [ $bad -ne 0 ]; then exit 1; fi
echo "commit check: $(git -C "$ROOT" rev-list --no-merges --count "$BASE..HEAD") commits and $(git -C "$ROOT" rev-list --merges --count "$MERGES_BASE..HEAD") merges since the check, all with short subjects and bodies"
