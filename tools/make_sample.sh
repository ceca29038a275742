#!/usr/bin/env bash
# Fills a sample data directory, each piece only when it is not there yet: the course file
# COURSE.vrn, made with vornadm and filled with vorndemo by key scripts (so the sample is
# exactly what a user would have typed), and TAGDEMO.CPP, the sort test's source text.
#   tools/make_sample.sh BUILD_DIR DATA_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
data=$2
cd "$data"

if [ ! -e TAGDEMO.CPP ]; then
  cp "$top/tagdemo/tagdemo.cpp" TAGDEMO.CPP
fi

if ls | grep -qix 'course.vrn'; then
  exit 0
fi

# Create: menu 1, name, description, key length 9, record size 118, 100 records, confirm,
# then Esc out of the dialogue and out of the utility.
printf '1COURSE\rCOURSES\r9\r118\r100\ry\033\033' | "$build/vornadm/vornadm" >/dev/null

# One course per line: number|name|instructor|units|cost per unit|notes|commission
courses=$(cat <<'LIST'
ACC101|PRINCIPLES OF ACCOUNTING|M. HARTLEY|3|45|EVENING CLASS|Y
ACC205|COST ACCOUNTING|M. HARTLEY|4|47.5||Y
BUS110|INTRODUCTION TO BUSINESS|R. OKAFOR|3|40|ONLINE WORKBOOK|N
BUS240|BUSINESS LAW|D. LINDQVIST|3|52||Y
CIS100|COMPUTER LITERACY|S. PATEL|2|35|LAB FEE INCLUDED|N
CIS150|SPREADSHEETS FOR MANAGERS|S. PATEL|2|38||N
CIS210|DATABASE DESIGN|J. MORENO|4|55|PREREQ CIS100|Y
CIS260|STRUCTURED PROGRAMMING|J. MORENO|4|55||Y
CIS310|NETWORK FUNDAMENTALS|A. NAKAMURA|3|60|HANDS-ON LAB|Y
ECO101|MACROECONOMICS|P. DUBOIS|3|42||N
ECO102|MICROECONOMICS|P. DUBOIS|3|42||N
ENG120|BUSINESS WRITING|L. FERREIRA|2|30|WEEKEND CLASS|N
FIN200|CORPORATE FINANCE|K. BRENNAN|4|58||Y
FIN310|INVESTMENT ANALYSIS|K. BRENNAN|3|62|PREREQ FIN200|Y
MGT150|SUPERVISORY SKILLS|T. ADEYEMI|2|36||N
MGT220|PROJECT MANAGEMENT|T. ADEYEMI|3|50|CASE STUDIES|Y
MKT110|PRINCIPLES OF MARKETING|C. ROSSI|3|44||N
MKT250|SALES MANAGEMENT|C. ROSSI|3|46||Y
OFC100|OFFICE PROCEDURES|E. WALSH|2|28|TYPING TEST FIRST|N
STA140|BUSINESS STATISTICS|H. IVANOV|3|48||N
LIST
)
keys="1"
while IFS='|' read -r num name inst units cost note comm; do
  keys+="$num"$'\r'"y$name"$'\r'"$inst"$'\r'"$units"$'\r'"$cost"$'\r'"$note"$'\r'
  [ "$comm" = Y ] && keys+="Y"
  keys+=$'\r\r\r\r'
done <<<"$courses"
keys+=$'\033\033'
printf '%s' "$keys" | "$build/vorndemo/vorndemo" >/dev/null
