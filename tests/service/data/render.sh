#!/bin/sh
# Renders the recognition fixtures beside this script, each with a .txt of its
# text. The output is committed; run again only when the texts change.
set -eu
cd "$(dirname "$0")"
CONVERT=/usr/bin/convert

# label NAME FONT SIZE TEXT
label() {
  printf '%s\n' "$4" > "$1.txt"
  "$CONVERT" -background white -fill black -font "$2" -pointsize "$3" -interline-spacing 10 \
    label:"$4" -bordercolor white -border 24 -strip -type Grayscale "$1.png"
}

label chinese Noto-Sans-Mono-CJK-SC 24 '会议改在下午三点举行
请各部门负责人准时参加'
label mixed Noto-Serif-CJK-SC 24 '版本 Version 2.3 已发布
下载地址见官网 Download'
label english DejaVu-Serif 22 'Please send the quarterly report before Friday'

# A two-column table: each row's cells far apart, read row by row.
printf '%s\n' '品名 单价' '苹果 5.80' '香蕉 3.20' '葡萄 12.50' > table.txt
"$CONVERT" -size 460x220 xc:white -fill black -font Noto-Sans-CJK-SC -pointsize 24 \
  -draw "text 30,50 '品名'" -draw "text 320,50 '单价'" \
  -draw "text 30,100 '苹果'" -draw "text 320,100 '5.80'" \
  -draw "text 30,150 '香蕉'" -draw "text 320,150 '3.20'" \
  -draw "text 30,200 '葡萄'" -draw "text 320,200 '12.50'" \
  -strip -type Grayscale table.png
