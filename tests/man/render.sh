#!/usr/bin/env bash
# render.sh PAGE: man -l renders PAGE, with all of groff's warnings on ("w") and none given, into a
# text that starts with the page's name section.
set -euo pipefail
page=$1
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man --warnings=w -l "$page" 2>"$warnings")
if [ -s "$warnings" ]; then
  echo "$page: warnings:"; cat "$warnings"; exit 1
fi
name=$(basename "$page" | sed 's/\.[0-9]$//')
grep -A1 '^NAME$' <<<"$text" | grep -q "^ *$name - " || { echo "$page: no NAME line for $name"; exit 1; }
