#!/bin/sh
# Tilted copies of upright realdev pictures, as a set of their own for
# bench/ocr_realdev.py, with the truth and the scorer copied beside them; what
# the picture no longer covers filled white, or black for light-on-dark ones.
#   steep (the default): each picture turned 45, 60, 120 and 300 degrees
#     clockwise (300: 60 anticlockwise);
#   side: as a phone sees a page from one side, the left edge an eighth shorter
#     than the right (the lines fan out from a point far to the left), and the
#     top edge a sixth narrower than the bottom (the columns lean in towards
#     the top); a magazine page and a table besides.
#
#   bench/tilted_copies.sh [REALDEV] [OUT] [steep|side]   # defaults ../shared/realdev, /tmp/realdev-tilted
#   bench/ocr_realdev.py /tmp/realdev-tilted --engines ppocr
set -eu
here=$(cd "$(dirname "$0")" && pwd)
realdev=${1:-$here/../../shared/realdev}
out=${2:-/tmp/realdev-tilted}
how=${3:-steep}
# picture:background, upright pictures of several kinds (documents,
# screenshots, a receipt, a table, a label, a night sign)
pictures="chinese-ocr_test2:white chineseocr_img:white paddleocr_254:white
          ocrmypdf_sample_screenshot:black tr_web:white paddleocr_table:white
          chinese-ocr_4:white paddleocr_00111002:white cnocr_fanti:white
          rapidocr_return_word_debug:black"
case "$how" in
steep) copies="45 60 120 300" ;;
side)
    copies="left top"
    pictures="$pictures ocrmypdf_linn:white layoutparser_example-table:white"
    ;;
*) echo "usage: $0 [REALDEV] [OUT] [steep|side]" >&2; exit 2 ;;
esac
mkdir -p "$out"
cp "$realdev/score.py" "$out/"
printf 'name\trepository\tpath\tkind\ttransform\n' > "$out/manifest.tsv"
for entry in $pictures; do
    name=${entry%%:*} background=${entry#*:}
    size=$(/usr/bin/identify -format '%w %h' "$realdev/$name.jpg")
    w=${size% *} h=${size#* }
    for copy in $copies; do
        case "$copy" in
        left) distort="-distort Perspective 0,0,0,$((h / 16)),$w,0,$w,0,$w,$h,$w,$h,0,$h,0,$((h * 15 / 16))"
              kind=shorter-left transform=perspective ;;
        top) distort="-distort Perspective 0,0,$((w / 12)),0,$w,0,$((w * 11 / 12)),0,$w,$h,$w,$h,0,$h,0,$h"
             kind=shorter-top transform=perspective ;;
        *) distort="-rotate $copy" kind=tilt$copy transform=rotate$copy copy=r$copy ;;
        esac
        /usr/bin/convert "$realdev/$name.jpg" -virtual-pixel background -background "$background" \
            $distort -quality 95 "$out/$name-$copy.jpg"
        cp "$realdev/$name.txt" "$out/$name-$copy.txt"
        printf '%s\t-\t-\t%s\t%s\n' "$name-$copy" "$kind" "$transform" >> "$out/manifest.tsv"
    done
done
