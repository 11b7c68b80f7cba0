#!/usr/bin/env bash
# Checks the C++ lines a range of commits changed against .clang-format, with
# git clang-format; the lines nobody touched stay as they are written.
#
#   scripts/format.sh          the lines of the last landing (see below)
#   scripts/format.sh BASE     the lines changed between BASE and HEAD
#   scripts/format.sh --fix    formats the lines changed since HEAD in the working tree
#
# The last landing: when HEAD is a merge, what it brought to its first parent
# (on main, the branch that just landed); otherwise the commits since the
# newest merge on HEAD's first-parent line (on a branch, its work since it
# last took in main); with no merge at all, HEAD's own commit. A clean clone,
# as CI makes, has this history, so the range needs no remote.
#
# A commit is held to .clang-format once .clang-format, as it now reads, is in
# its history: of the range, only the files such commits touched are checked
# (work begun before the rules, landing after them, is not failed for them).
# Prints the changes clang-format wants and fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v git-clang-format >/dev/null || { echo "format: git clang-format is missing (Debian: clang-format)" >&2; exit 2; }
paths=(src tests bench fuzz tools)
extensions=cpp,h

if [ "${1:-}" = "--fix" ]; then
  exec git clang-format --force --extensions "$extensions" HEAD -- "${paths[@]}"
fi

if [ $# -ge 1 ]; then
  base=$1
elif git rev-parse -q --verify HEAD^2 >/dev/null; then
  base=HEAD^1
else
  base=$(git rev-list --first-parent --merges -n 1 HEAD)
  [ -n "$base" ] || base=$(git rev-parse -q --verify HEAD^ || git hash-object -t tree /dev/null)
fi
base=$(git rev-parse "$base")

# The commit that made the rules what they are, and the files of the range
# that commits knowing it touched.
rules=$(git rev-list -1 HEAD -- .clang-format)
files=()
while read -r commit; do
  git merge-base --is-ancestor "$rules" "$commit" || continue
  while IFS= read -r f; do
    case $f in *.cpp|*.h) git cat-file -e "HEAD:$f" 2>/dev/null && files+=("$f") ;; esac
  done < <(git diff-tree --no-commit-id --name-only -r "$commit" -- "${paths[@]}")
done < <(git rev-list --no-merges "$base..HEAD")
if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C++ file changed since $(git rev-parse --short "$base") by a commit that knows .clang-format"
  exit 0
fi
mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u)

out=$(mktemp)
trap 'rm -f "$out"' EXIT
git clang-format --diff --extensions "$extensions" "$base" HEAD -- "${files[@]}" >"$out" 2>&1 || true
if grep -q '^diff --git' "$out"; then
  cat "$out"
  echo "format: the lines above, changed since $(git rev-parse --short "$base"), are not as .clang-format has them" >&2
  echo "format: scripts/format.sh --fix formats what is not yet committed" >&2
  exit 1
fi
# Nothing, or one of these lines, when the lines are as they should be.
if [ -s "$out" ] && ! grep -qE '^(no modified files to format|clang-format did not modify any files)$' "$out"; then
  cat "$out" >&2
  echo "format: git clang-format failed" >&2
  exit 2
fi
echo "format: the C++ lines changed since $(git rev-parse --short "$base") are as .clang-format has them"
