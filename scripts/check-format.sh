#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is as clang-format (with the
# tree's .clang-format) would write it; prints the files that are not.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
