#!/usr/bin/env bash
# The bash completion of krjexfu, called as bash calls it (COMP_WORDS, COMP_CWORD): every name
# it offers stays whole, spaces included, however the word being completed is quoted.
# Usage: completionTest.sh COMPLETION_SCRIPT SOURCE_DIR
set -uo pipefail
completion=$1
source_dir=$2
# shellcheck source=/dev/null
source "$completion" || exit 1

failures=0
passes=0
# expect "WORDS..." -- EXPECTED...: completes the last of WORDS and compares COMPREPLY, sorted.
expect() {
   local words=() expected=()
   while [[ $1 != -- ]]; do words+=("$1"); shift; done
   shift
   expected=("$@")
   COMP_WORDS=("${words[@]}")
   COMP_CWORD=$((${#words[@]} - 1))
   COMPREPLY=()
   _krjexfu
   local got want
   got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort)
   want=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
   if [[ $got == "$want" ]]; then
      passes=$((passes + 1))
   else
      failures=$((failures + 1))
      printf 'FAILED: krjexfu'; printf ' [%s]' "${words[@]:1}"; printf '\n'
      printf '  expected:\n%s\n  got (%d names):\n%s\n' "$want" "${#COMPREPLY[@]}" "$got"
   fi
}

# The example's own description folders, and a scratch folder with spaces in its names.
cd "$source_dir/examples/demo/c-drive/Korvath/KR-RIVAR" || exit 1
expect krjexfu check Hard -- "Hardware Descriptions"
expect krjexfu check "Hardware\ D" -- "Hardware Descriptions"
expect krjexfu check '"Hardware D' -- "Hardware Descriptions"
expect krjexfu check "'Hardware Desc" -- "Hardware Descriptions"
expect krjexfu explain --json "Hardware Descriptions/" -- "Hardware Descriptions/Controllers"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/my systems/old ones"
touch "$scratch/my systems/rig one.json" "$scratch/my systems/rig two.json" \
      "$scratch/my systems/notes on rig.txt" "$scratch/my systems/front panel.ini" \
      "$scratch/my systems/wiring plan.svg"
cd "$scratch" || exit 1
expect krjexfu list --system my -- "my systems"
expect krjexfu list --system "my\ systems/" -- "my systems/rig one.json" "my systems/rig two.json" \
       "my systems/old ones"
expect krjexfu pci --tree --system "my systems/rig\ t" -- "my systems/rig two.json"
expect krjexfu check "my systems/" -- "my systems/front panel.ini" "my systems/old ones"
expect krjexfu draw -o "my systems/w" -- "my systems/wiring plan.svg"
expect krjexfu gather --output "my systems/" -- "my systems/old ones"

# Commands and options still complete from their word lists.
expect krjexfu "" -- list check explain version codes pci draw gather help --help --version
expect krjexfu li -- list
expect krjexfu list --j -- --json
expect krjexfu check --v -- --verbose

echo "$passes passed, $failures failed"
[[ $failures -eq 0 ]]
