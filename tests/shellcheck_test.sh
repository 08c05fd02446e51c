#!/usr/bin/env bash
# Every shell script of the project is shellcheck clean on its own, as it is
# checked when edited: no warning, and every file it sources is followed (a
# script that sources another names it with `# shellcheck source=`, so that
# the variables and functions it takes from there are checked too).
#
#   tests/shellcheck_test.sh SOURCE_DIR
#
# The scripts are the checkout's tracked files that end in .sh or start with
# a shell's #! line. Skipped (77) where shellcheck or git is missing.
set -euo pipefail
root=$1
# shellcheck source=checks.sh
. "$root/tests/checks.sh"

if ! command -v shellcheck >/dev/null; then
    echo "note: shellcheck is not installed (LINT_PACKAGES in scripts/packages.sh); the scripts are not checked"
    exit 77
fi
if ! tracked=$(git -C "$root" ls-files 2>/dev/null) || [ -z "$tracked" ]; then
    echo "note: $root is not a git checkout; its scripts cannot be listed"
    exit 77
fi

scripts=()
while read -r file; do
    [ -f "$root/$file" ] || continue
    if [[ $file == *.sh ]] || [[ $(head -n 1 "$root/$file" | tr -d '\0') =~ ^#!.*[/\ ](ba)?sh(\ |$) ]]; then
        scripts+=("$file")
    fi
done <<<"$tracked"
[ ${#scripts[@]} -gt 0 ] || fail "no shell script found in $root"

cd "$root"
for file in "${scripts[@]}"; do
    check "$file: no warning" shellcheck -S warning "$file"
    # SC1091: a sourced file that shellcheck did not follow.
    unfollowed=$(shellcheck -S info -i SC1091 -f gcc "$file" || true)
    [ -z "$unfollowed" ] || fail "$file sources what shellcheck does not follow:"$'\n'"$unfollowed"
done

finish "${#scripts[@]} scripts"
