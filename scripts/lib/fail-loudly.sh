# Sourced by every script of scripts/: a step that fails stops the script with
# the script's name, the line, the command and its status on standard error,
# so that no failure is ever silent (also inside functions and subshells).
set -eEuo pipefail
trap 'echo "${0##*/}: stopped at line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
