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

# Two columns under a title, their lines level with each other: read column by column.
printf '%s\n' '社区活动通知' '周六上午九点集合' '地点在图书馆门口' '请带好身份证件' \
  'Bring water and a hat' 'The walk takes two hours' 'Lunch is provided' > columns.txt
"$CONVERT" -background white -fill black -font Noto-Sans-CJK-SC -pointsize 22 -interline-spacing 10 \
  \( label:'周六上午九点集合
地点在图书馆门口
请带好身份证件' -bordercolor white -border 24x0 \) \
  \( label:'Bring water and a hat
The walk takes two hours
Lunch is provided' -bordercolor white -border 24x0 \) -gravity north +append \
  \( -pointsize 30 label:'社区活动通知' -bordercolor white -border 0x14 \) +swap -append \
  -bordercolor white -border 20 -strip -type Grayscale columns.png
# The same page turned upside down and a quarter clockwise.
cp columns.txt turned180.txt
"$CONVERT" columns.png -rotate 180 -strip -type Grayscale turned180.png
cp columns.txt turned90.txt
"$CONVERT" columns.png -rotate 90 -strip -type Grayscale turned90.png

# A page photographed at an angle: tilted by 14 degrees, soft and unevenly lit.
printf '%s\n' '会议改在下午三点举行' 'The train leaves from platform four' '请把文件发送到我的邮箱' > tilted.txt
"$CONVERT" -background white -fill black -font Noto-Serif-CJK-SC -pointsize 24 -interline-spacing 12 \
  label:"$(cat tilted.txt)" -bordercolor white -border 30 -rotate 14 -blur 0x0.6 \
  \( +clone -sparse-color barycentric '0,0 gray(170) %w,%h gray(255)' \) -compose multiply -composite \
  -strip -type Grayscale tilted.png

# Chinese set in columns, read right to left, each top to bottom, its punctuation kept.
printf '%s\n' '白日依山尽，黄河入海流。' '欲穷千里目，更上一层楼。' > vertical.txt
"$CONVERT" -background white -fill black -font Noto-Sans-CJK-SC -pointsize 26 -interline-spacing -8 \
  \( label:"$(sed -n 2p vertical.txt | sed 's/./&\n/g' | sed '/^$/d')" -bordercolor white -border 14x0 \) \
  \( label:"$(sed -n 1p vertical.txt | sed 's/./&\n/g' | sed '/^$/d')" -bordercolor white -border 14x0 \) \
  -gravity north +append -bordercolor white -border 24 -strip -type Grayscale vertical.png

# The same columns under a headline set across: read first, as a line.
printf '%s\n' '登鹳雀楼' '白日依山尽，黄河入海流。' '欲穷千里目，更上一层楼。' > headline.txt
"$CONVERT" -background white -fill black -font Noto-Sans-CJK-SC -pointsize 26 -interline-spacing -8 \
  \( label:"$(sed -n 3p headline.txt | sed 's/./&\n/g' | sed '/^$/d')" -bordercolor white -border 14x0 \) \
  \( label:"$(sed -n 2p headline.txt | sed 's/./&\n/g' | sed '/^$/d')" -bordercolor white -border 14x0 \) \
  -gravity north +append \( -pointsize 30 label:"$(sed -n 1p headline.txt)" -bordercolor white -border 0x14 \) \
  +swap -append -bordercolor white -border 24 -strip -type Grayscale headline.png

# A phone photo of a page at a steep angle: four lines turned by 60 degrees,
# and by 120 (steep and upside down).
printf '%s\n' '会议改在下午三点举行' 'The train leaves from platform four' '请把文件发送到我的邮箱' \
  'Tickets are sold at the gate' > steep.txt
cp steep.txt steep120.txt
for degrees in 60 120; do
  "$CONVERT" -background white -fill black -font Noto-Serif-CJK-SC -pointsize 24 -interline-spacing 12 \
    label:"$(cat steep.txt)" -bordercolor white -border 30 -rotate $degrees -strip -type Grayscale \
    "steep$( [ $degrees = 60 ] || echo $degrees).png"
done

# A receipt photographed at a steep angle, by 120 degrees (upside down too) and by
# 60 anticlockwise: its short words, far apart along their rows and close to the
# rows above and below, tell the way the lines run only together.
printf '%s\n' 'CORNER CAFE' 'REG 07-24 06:59 PM' '1    TEA      $3.95' '2    SOUP     $9.50' \
  '1    BREAD    $1.40' 'TL            $14.85' 'CASH          $20.00' 'CHANGE         $5.15' > receipt120.txt
cp receipt120.txt receipt300.txt
for degrees in 120 300; do
  "$CONVERT" -background white -fill black -font DejaVu-Sans-Mono -pointsize 22 -interline-spacing 6 \
    label:"$(cat receipt120.txt)" -bordercolor white -border 30 -rotate $degrees -strip -type Grayscale \
    receipt$degrees.png
done

# A terminal's long light-on-dark lines, the screenshot turned 30 degrees anticlockwise.
printf '%s\n' 'Could not find a package configuration file provided by "OpenCV"' \
  'Add the installation prefix of "OpenCV" to CMAKE_PREFIX_PATH' 'or set "OpenCV_DIR" to a directory containing one' > terminal.txt
"$CONVERT" -background 'rgb(40,40,40)' -fill 'rgb(240,110,110)' -font DejaVu-Sans-Mono -pointsize 18 \
  -interline-spacing 6 label:"$(cat terminal.txt)" -bordercolor 'rgb(40,40,40)' -border 20 \
  -background white -rotate -30 -colors 64 -strip PNG8:terminal.png

# One line cut tight to its text: it touches the picture's edges.
printf '%s\n' 'Network connection restored 网络已恢复' > strip.txt
"$CONVERT" -background white -fill black -font Noto-Sans-Mono-CJK-SC-Bold -pointsize 24 label:"$(cat strip.txt)" \
  -trim +repage -gravity center -extent 470x39 -strip -type Grayscale strip.png

# Words at known places on a large page, for the boxes the general route gives: each line of
# places.txt is the word, its left edge and its baseline.
printf '%s\n' 'Alpha 40 70' 'Bravo 610 130' 'Charlie 300 420' 'Delta 660 570' > places.txt
"$CONVERT" -size 900x620 xc:white -fill black -font DejaVu-Sans -pointsize 28 \
  -draw "text 40,70 'Alpha'" -draw "text 610,130 'Bravo'" \
  -draw "text 300,420 'Charlie'" -draw "text 660,570 'Delta'" -strip -type Grayscale places.png

# Two paragraphs of running text: the first ends in a short line, the second starts indented.
printf '%s\n' 'The service reads every picture' 'it is sent and answers at once.' \
  '    Each reply carries the lines' 'with their boxes and scores.' > paragraphs.txt
"$CONVERT" -background white -fill black -font DejaVu-Sans -pointsize 24 -interline-spacing 8 \
  label:"$(cat paragraphs.txt)" -bordercolor white -border 30 -strip -type Grayscale paragraphs.png

# A ruled table of three rows and three columns, 150 x 50 each from (30, 70), under a title and
# over a note; in the middle row the rule between the first two columns is missing, so its first
# cell spans two columns.
"$CONVERT" -size 520x300 xc:white -fill none -stroke black -strokewidth 2 \
  -draw "rectangle 30,70 480,220" -draw "line 30,120 480,120" -draw "line 30,170 480,170" \
  -draw "line 180,70 180,120" -draw "line 180,170 180,220" -draw "line 330,70 330,220" \
  -stroke none -fill black -font DejaVu-Sans -pointsize 20 \
  -draw "text 30,50 'Price list'" \
  -draw "text 42,103 'Item'" -draw "text 192,103 'Size'" -draw "text 342,103 'Price'" \
  -draw "text 42,153 'Green tea, large pot'" -draw "text 342,153 '4.50'" \
  -draw "text 42,203 'Coffee'" -draw "text 192,203 'Small'" -draw "text 342,203 '2.80'" \
  -draw "text 30,260 'Prices include tax'" -strip -type Grayscale ruled.png

# The same table with no rules: its columns only line up.
"$CONVERT" -size 520x200 xc:white -fill black -font DejaVu-Sans -pointsize 20 \
  -draw "text 42,53 'Item'" -draw "text 222,53 'Size'" -draw "text 372,53 'Price'" \
  -draw "text 42,103 'Green tea, large pot'" -draw "text 372,103 '4.50'" \
  -draw "text 42,153 'Coffee'" -draw "text 222,153 'Small'" -draw "text 372,153 '2.80'" \
  -strip -type Grayscale unruled.png

# A web page's text: an italic first line above a paragraph and a blue link.
# The direction classifier takes most of its lines for upside down.
printf '%s\n' 'A note on the reading of screenshots, set in italic type' \
  'The service reads every line of this paragraph, which holds several links to other pages and a few' \
  'words in bold. Without the italic line above it the same picture reads well, so the first line must not' \
  'decide for the whole page. Pages like this one come from web browsers and help systems everywhere.' \
  'Read more about the project, its download page and its issue tracker.' > italic.txt
"$CONVERT" -size 1570x248 xc:white -font DejaVu-Serif-Italic -pointsize 26 -fill '#333' \
  -annotate +20+45 "$(sed -n 1p italic.txt)" -font DejaVu-Sans -pointsize 18 -fill black \
  -annotate +20+95 "$(sed -n 2p italic.txt)" -annotate +20+130 "$(sed -n 3p italic.txt)" \
  -annotate +20+165 "$(sed -n 4p italic.txt)" -fill '#15c' -annotate +20+200 "$(sed -n 5p italic.txt)" \
  -strip italic.png

# One line bent along an arc, as on a curved sign or a page that does not lie
# flat: its text fills only part of its rectangle.
printf '%s\n' '请在截止日期前提交申请，系统将于今晚进行维护' > curved.txt
"$CONVERT" -background white -fill black -font Noto-Sans-CJK-SC -pointsize 28 label:"$(cat curved.txt)" \
  -virtual-pixel white -distort Arc 30 -bordercolor white -border 20 -strip -type Grayscale curved.png

# A notice under a red oval seal stamped across its print, below a red heading: the seal's own
# words are no text of the page, the heading is.
printf '%s\n' '会议通知' '本店所有商品八折优惠' '请在截止日期前提交申请' '数据备份已经完成' > sealed.txt
"$CONVERT" -size 560x300 xc:white -font Noto-Sans-CJK-SC -pointsize 30 -fill 'rgb(200,30,30)' \
  -draw "text 200,50 '会议通知'" -pointsize 26 -fill black -draw "text 40,120 '本店所有商品八折优惠'" \
  -draw "text 40,190 '请在截止日期前提交申请'" -draw "text 40,260 '数据备份已经完成'" \
  \( -size 560x300 xc:white -fill none -stroke 'rgb(225,60,80)' -strokewidth 5 -draw "ellipse 330,160 120,80 0,360" \
     -stroke none -fill 'rgb(225,60,80)' -font Noto-Sans-CJK-SC -pointsize 24 \
     -draw "text 270,150 '财务专用章'" -draw "text 250,200 '1234567890'" \) \
  -compose multiply -composite -strip sealed.png

# A ticket with its printer's imprint running down its left margin in two lines, the first right
# of the second: the imprint is read after the ticket's rows, its first line first.
printf '%s\n' '四川省通用定额发票' '发票代码 151071650001' '发票号码 00296313' '金额 壹佰元整' \
  '查询网址 www.example.cn' '万汇票证印务有限公司2016年8月印' '21000本 00050001-01100000' > imprint.txt
"$CONVERT" -background white -fill black -font Noto-Sans-CJK-SC \
  \( -pointsize 16 -interline-spacing 6 label:"$(sed -n 6,7p imprint.txt)" -rotate 90 \) \
  \( -pointsize 26 -interline-spacing 22 label:"$(sed -n 1,5p imprint.txt)" -bordercolor white -border 60x0 \) \
  -gravity center +append -bordercolor white -border 30 -strip -type Grayscale imprint.png

# Five lines set close, bent along an arc as on a page that does not lie flat: each line's
# rectangle takes in its neighbours, so each is read in straight pieces, joined again.
printf '%s\n' '玩法：找出家里的生活用品，如碗和勺、杯子和牙刷、毛巾和脸盆等' \
  '要是孩子在家中经常接触的能配对的用品均可，打乱后随意摆放在面前' \
  '东西堆在一起太乱了，它们想找到自己的好朋友，我们一起来帮帮它们' \
  '请孩子挑出勺子来，将二者放在一起，再说一说为什么它们是好朋友' \
  '在家长的引导下，依次将其他生活用品一一对应，最后一起分享喜悦' > curled.txt
"$CONVERT" -background white -fill black -font Noto-Serif-CJK-SC -pointsize 24 -interline-spacing 4 \
  label:"$(cat curled.txt)" -bordercolor white -border 20 -virtual-pixel white -distort Arc 40 \
  -bordercolor white -border 20 -strip -depth 8 -type Grayscale curled.png

# Traditional Chinese with characters the recogniser's alphabet lacks (說, 議, 舉, 麼): read in
# traditional characters, the missing ones supplied by Tesseract's traditional model.
printf '%s\n' '這個時間我們來說說電視節目' '經濟學會議在臺北開門舉行' '請問題目的答案是什麼呢' > traditional.txt
"$CONVERT" -background white -fill black -font Noto-Serif-CJK-TC -pointsize 26 -interline-spacing 12 \
  label:"$(cat traditional.txt)" -bordercolor white -border 24 -strip -depth 8 -type Grayscale traditional.png

# Round signs: a line set along half a circle and more, in Chinese and in English. Each is read
# in straight pieces, cut between characters or words.
printf '%s\n' '北京市朝阳区人民政府办公室' > round.txt
"$CONVERT" -background white -fill black -font Noto-Sans-CJK-SC -pointsize 40 label:"$(cat round.txt)" \
  -virtual-pixel white -distort Arc 200 -bordercolor white -border 20 -strip -depth 8 -type Grayscale round.png
printf '%s\n' 'GOLDEN GATE COFFEE ROASTERS' > roundlatin.txt
"$CONVERT" -background white -fill black -font DejaVu-Sans -pointsize 40 label:"$(cat roundlatin.txt)" \
  -virtual-pixel white -distort Arc 150 -bordercolor white -border 20 -strip -depth 8 -type Grayscale roundlatin.png

# A dark window: settings with their short values in another colour, which a
# dark page's detector misses unless it looks at the negative too.
printf '%s\n' 'Settings' 'Editor: Font Size 14' 'Editor: Tab Size 4' 'Controls the font size in pixels.' > dark.txt
"$CONVERT" -size 800x300 xc:'rgb(30,30,30)' -font DejaVu-Sans -pointsize 20 -fill 'rgb(212,212,212)' \
  -draw "text 30,50 'Settings'" -fill 'rgb(156,220,254)' -draw "text 30,100 'Editor: Font Size'" \
  -draw "text 30,150 'Editor: Tab Size'" -fill 'rgb(206,145,120)' -draw "text 400,100 '14'" \
  -draw "text 400,150 '4'" -fill 'rgb(128,128,128)' -pointsize 16 \
  -draw "text 30,200 'Controls the font size in pixels.'" -strip dark.png

# A sparse grid of digits (a puzzle): lone digits, taller than wide, are no
# lines standing among the rows; each row reads across.
printf '%s\n' '9 8 1 8' '3 3 1 1' '7 8 6 3' '7 6' '6' '5 2 2 5' '1 6 4 2' '9 4 5 1 6' '8 9 9 4 5' > grid.txt
set -- '0 1 3 7' '1 2 7 8' '1 4 6 7' '0 8' '5' '1 2 6 8' '2 3 6 8' '0 1 3 4 6' '0 2 3 4 7'
draws=""
row=0
for columns in "$@"; do
  digits=$(sed -n "$((row + 1))p" grid.txt)
  k=1
  for column in $columns; do
    digit=$(echo "$digits" | cut -d' ' -f$k)
    draws="$draws -draw 'text $((25 + column * 52)),$((45 + row * 52)) \"$digit\"'"
    k=$((k + 1))
  done
  row=$((row + 1))
done
eval "\"$CONVERT\" -size 500x500 xc:white -font DejaVu-Sans -fill black -pointsize 28 $draws -strip -type Grayscale grid.png"

# A whole desktop's screenshot, 3840 pixels wide, with 13-pixel text in three
# windows: too small to find once the picture is seen whole at the detector's
# size, found when looked at again in tiles.
: > desktop.txt
draws=""
for window in 0 1 2; do
  for line in 0 1 2 3 4 5; do
    text="Window $window line $line: build finished"
    printf '%s\n' "$text" >> desktop.txt
    draws="$draws -draw 'text $((80 + window * 1300)),$((120 + line * 30)) \"$text\"'"
  done
done
eval "\"$CONVERT\" -size 3840x1080 xc:'rgb(240,240,240)' -font DejaVu-Sans -fill black -pointsize 13 $draws -strip -type Grayscale desktop.png"

# A chat's bubbles turned a quarter anticlockwise, so their lines run up: the
# Chinese reads as well cut into characters as turned, and the bubbles, left
# and right, start level neither at the top nor at the bottom; the marks sit
# where a column never has them.
printf '%s\n' '你好，明天几点开会？' '上午十点，在三楼会议室' '好的，需要带电脑吗' '带上吧，要演示' '收到，谢谢！' > upward.txt
"$CONVERT" -size 720x560 xc:'rgb(237,237,237)' -font Noto-Sans-CJK-SC -pointsize 24 \
  -fill white -draw "roundrectangle 20,40 420,100 12,12" -fill black -draw "text 40,80 '$(sed -n 1p upward.txt)'" \
  -fill 'rgb(149,236,105)' -draw "roundrectangle 300,140 700,200 12,12" -fill black -draw "text 320,180 '$(sed -n 2p upward.txt)'" \
  -fill white -draw "roundrectangle 20,240 380,300 12,12" -fill black -draw "text 40,280 '$(sed -n 3p upward.txt)'" \
  -fill 'rgb(149,236,105)' -draw "roundrectangle 420,340 700,400 12,12" -fill black -draw "text 440,380 '$(sed -n 4p upward.txt)'" \
  -fill white -draw "roundrectangle 20,440 300,500 12,12" -fill black -draw "text 40,480 '$(sed -n 5p upward.txt)'" \
  -rotate 270 -strip upward.png

# A month's calendar turned a quarter clockwise: found again once turned
# upright, its heading reads once ("Dececerember" from pieces found on its
# side that overlapped).
printf '%s\n' 'December 2026' 'Mon Tue Wed Thu Fri Sat Sun' '1 2 3 4 5 6 7' '8 9 10 11 12 13 14' \
  '15 16 17 18 19 20 21' '22 23 24 25 26 27 28' '29 30 31' > calendar90.txt
draws="-pointsize 22 -draw 'text 40,40 \"December 2026\"' -pointsize 18"
x=40
for day in Mon Tue Wed Thu Fri Sat Sun; do draws="$draws -draw 'text $x,90 \"$day\"'"; x=$((x + 90)); done
for n in $(seq 1 31); do
  draws="$draws -draw 'text $((40 + (n - 1) % 7 * 90)),$((140 + (n - 1) / 7 * 50)) \"$n\"'"
done
eval "\"$CONVERT\" -size 700x420 xc:white -font DejaVu-Sans -fill black $draws -rotate 90 -strip -type Grayscale calendar90.png"

# A page of a traditional book set in columns as books set them: each mark in
# the upper right of a cell of its own, some hanging under a column's last
# character (which the detector leaves out of the column's box); some of its
# characters (亂, 諸, 驅, 馳) are not in the recogniser's alphabet.
printf '%s\n' '臣本布衣，躬耕於南陽，苟全' '性命於亂世，不求聞達於諸侯。' '先帝不以臣卑鄙，猥自枉屈，' \
  '三顧臣於草堂之中，以當世之' '事，由是感激，遂許先帝以驅馳。' > columnbook.txt
column=0
while read -r line; do
  column=$((column + 1))
  printf '%s\n' "$line" | sed 's/，/︐/g; s/。/︒/g; s/./&\n/g' | sed '/^$/d' |
    awk -v x=$((420 - column * 70)) '{ printf "text %d,%d \x27%s\x27 ", x, 40 + 38 * NR, $0 }'
done < columnbook.txt > columnbook.mvg
"$CONVERT" -size 460x700 xc:white -fill black -font Noto-Serif-CJK-TC -pointsize 34 \
  -draw "$(cat columnbook.mvg)" -strip -type Grayscale columnbook.png
rm columnbook.mvg
# The same page leaning 6 degrees: its long columns' leftmost corners are
# their bottom ones, yet each is cut out standing and read as a column.
cp columnbook.txt columnbook6.txt
"$CONVERT" columnbook.png -background white -rotate 6 -strip -type Grayscale columnbook6.png
# And upside down: its columns read well only turned over (their characters
# on their sides about as well), so it is turned over, not by a quarter.
cp columnbook.txt columnbook180.txt
"$CONVERT" columnbook.png -rotate 180 -strip -type Grayscale columnbook180.png
# And turned a quarter clockwise: rows of characters on their sides, whose
# marks, set as in columns, say the page is columns on its side.
cp columnbook.txt columnbook90.txt
"$CONVERT" columnbook.png -rotate 90 -strip -type Grayscale columnbook90.png
