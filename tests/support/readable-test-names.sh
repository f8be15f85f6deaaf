#!/bin/sh
# readable-test-names.sh CMAKE BUILD_DIR
# Fails, naming them, when a test's name shows a parameter's bytes
# ("GetParam() = 16-byte object <00-00 ...>") or is too long to read.
ctest="$(dirname "$1")/ctest"
names="$("$ctest" --test-dir "$2" -N | sed -n 's/^ *Test *#[0-9]*: //p')" || exit 1
[ -n "$names" ] || { echo "no tests listed in $2"; exit 1; }
bad="$(printf '%s\n' "$names" | grep -E 'GetParam|TypeParam|byte object|^.{121,}$')"
if [ -n "$bad" ]; then
    echo "unreadable test names (give the suite a name generator):"
    printf '%s\n' "$bad"
    exit 1
fi
echo "$(printf '%s\n' "$names" | wc -l) test names, all readable"
