#!/usr/bin/env bash
# Fails when a commit after the one named below breaks the project's rule for
# messages: a subject of at most 72 characters and a body that says why. Merge
# commits are left out. Skips, saying why, outside a git checkout.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# Commits before this one were written before the check existed.
BASE=0c572628ecfaa341a2ab01d261798c56b832bf86
if ! git -C "$ROOT" rev-parse --git-dir >/dev/null 2>&1; then
  echo "commit check: skipped, $ROOT is not a git checkout"
  exit 0
fi
if ! git -C "$ROOT" cat-file -e "$BASE^{commit}" 2>/dev/null; then
  echo "commit check: skipped, the checkout's history does not reach $BASE"
  exit 0
fi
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
done < <(git -C "$ROOT" rev-list --no-merges "$BASE..HEAD")
if [ $bad -ne 0 ]; then exit 1; fi
echo "commit check: $(git -C "$ROOT" rev-list --no-merges --count "$BASE..HEAD") commits since the check, all with short subjects and bodies"
