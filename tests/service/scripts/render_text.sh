#!/bin/bash
# render_text.sh OUT.png FONT SIZE across|down TEXT
# Renders TEXT (lines separated by newlines) black on white with ImageMagick: across, one line
# under the other; down, each line a column of characters, the columns from right to left as
# vertical Japanese and Korean are set. Blanks are left out of a column.
set -eu
out=$1 font=$2 size=$3 flow=$4 text=$5
CONVERT=/usr/bin/convert # the first convert on PATH may not be ImageMagick's
if [ "$flow" = across ]; then
  "$CONVERT" -background white -fill black -font "$font" -pointsize "$size" \
    -interline-spacing $((size / 3)) label:"$text" -bordercolor white -border 24 \
    -strip -type Grayscale "$out"
  exit 0
fi
columns=()
while IFS= read -r line; do
  column=$(printf '%s' "$line" | tr -d ' ' | sed 's/./&\n/g' | sed '/^$/d')
  # Prepended, so the first line ends up rightmost.
  columns=(\( label:"$column" -bordercolor white -border $((size / 2))x0 \) "${columns[@]}")
done <<<"$text"
"$CONVERT" -background white -fill black -font "$font" -pointsize "$size" -interline-spacing 2 \
  -gravity north "${columns[@]}" +append -bordercolor white -border 24 -strip -type Grayscale "$out"
