#!/bin/sh
# Renders the sample pictures in samples/ from known text, each beside a .txt
# with that text (UTF-8, one line per text line). The output is committed, so
# this only needs to run again when the texts change.
set -eu

CONVERT=/usr/bin/convert   # the first convert on PATH may not be ImageMagick's
OUT=$(cd "$(dirname "$0")/.." && pwd)/samples
mkdir -p "$OUT"

# render NAME FONT POINTSIZE EXTRA-CONVERT-OPTIONS... < text
# Text is passed inline because ImageMagick's policy refuses label:@file.
render() {
  name=$1 font=$2 size=$3
  shift 3
  text=$(cat)
  printf '%s\n' "$text" > "$OUT/$name.txt"
  "$CONVERT" -background white -fill black -font "$font" -pointsize "$size" \
    -interline-spacing 12 label:"$text" -bordercolor white -border 30 \
    -strip "$@"
}

render receipt Noto-Sans-CJK-SC 26 -type TrueColor -quality 85 "$OUT/receipt.jpg" <<'EOF'
墨岚便利店 MOLAN MART
地址：北京市海淀区学院路 18 号
日期 Date: 2024-03-15 14:32
牛奶 Milk 1L          12.50
面包 Bread            8.00
苹果 Apples 1.2kg     15.60
合计 Total            36.10
现金 Cash             50.00
找零 Change           13.90
谢谢惠顾 Thank you!
EOF

render prose Noto-Serif-CJK-SC 24 -quality 85 "$OUT/prose.jpg" <<'EOF'
The morning light came slowly over the hills,
and the river carried the last of the mist away.
Nobody in the village had seen such a quiet spring.
春天的早晨，阳光慢慢地照在山上，
河水带走了最后一片薄雾。
村里的人都说，今年的春天格外安静。
Children ran to school along the old stone road,
老人们坐在门前，看着他们远去。
EOF

# An 8-bit grey BMP keeps the uncompressed file small.
render sign Noto-Sans-CJK-SC-Bold 44 -type Palette -colors 16 "BMP3:$OUT/sign.bmp" <<'EOF'
出口 EXIT
请勿吸烟
No Smoking
EOF

render notice Noto-Sans-CJK-SC 28 "$OUT/notice.png" <<'EOF'
营业时间 Opening hours
周一至周五 9:00-18:00
Closed on public holidays
EOF

ls -l "$OUT"
