#!/usr/bin/env bash
# Formats the C++ sources (clang-format, .clang-format at the root) and the front end (Prettier,
# frontend/.prettierrc.json). With --check it changes nothing and fails when a file would change.
#   scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
[ "${1:-}" = "--check" ] && check=1

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "$check" -eq 1 ]; then
  clang-format --dry-run --Werror "${sources[@]}"
  (cd frontend && npx --no-install prettier --check --log-level warn .)
else
  clang-format -i "${sources[@]}"
  (cd frontend && npx --no-install prettier --write --log-level warn .)
fi
