#!/usr/bin/env python3
"""Accuracy and speed of localocr's engines on a rendered test set of its own.

    bench/ocr_accuracy.py [--localocr build/service/localocr] [--engines ppocr,tesseract]
                          [--keep DIR]

Renders 48 pictures with ImageMagick (mixed Chinese/English prose, 12-14 px
text, UI screenshots, photographed-like pages, receipts and tables, varied line
spacing) in fonts the samples do not use, each with its ground truth. Each is
sent as the desktop program uploads it (JPEG quality 90, Base64, percent-encoded
form) to a localocr started here with one worker per engine, one picture at a
time. Prints per engine:

  - CER overall: edit distance over the whole text in reading order, blanks
    and line breaks left out, divided by the ground truth's length;
  - CER on Chinese lines: each ground-truth line holding Chinese against the
    recognised line closest to it, blanks left out;
  - CER on English lines: each all-Latin ground-truth line against its closest
    line with runs of blanks as one blank, so a lost or extra word break counts;
  - median wall seconds and median CPU seconds of the service per picture;
  - the service's peak resident memory.
"""
import argparse
import base64
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

CONVERT = "/usr/bin/convert"  # the first convert on PATH may not be ImageMagick's
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The samples use Noto Sans CJK SC (regular and bold) and Noto Serif CJK SC.
CJK_FONTS = ["Noto-Sans-Mono-CJK-SC", "Noto-Sans-Mono-CJK-SC-Bold", "Noto-Serif-CJK-SC-Bold"]
LATIN_FONTS = ["DejaVu-Sans", "DejaVu-Serif", "DejaVu-Sans-Condensed", "DejaVu-Sans-Mono"]

CHINESE = [
    "会议改在下午三点举行", "请各部门负责人准时参加", "今天的天气非常好", "我们明天一起去公园散步",
    "这本书的内容很有意思", "公司决定扩大生产规模", "他每天早上六点起床跑步", "城市的交通越来越方便",
    "孩子们在操场上踢足球", "图书馆周末开放到晚上九点", "请把文件发送到我的邮箱", "新产品将在下个月上市",
    "这家餐厅的菜味道不错", "火车站离这里大约两公里", "老师正在给学生讲解题目", "银行营业时间有所调整",
    "春节期间商场人很多", "医院门诊部在一楼左侧", "网络连接已经恢复正常", "请在截止日期前提交申请",
    "系统将于今晚进行维护", "欢迎各位来宾参加活动", "本店所有商品八折优惠", "数据备份已经完成",
    "项目进度比计划提前一周", "用户反馈的问题已解决", "山上的风景十分美丽", "河边有很多人在钓鱼",
]
ENGLISH = [
    "Please send the quarterly report before Friday", "The meeting has been moved to three o'clock",
    "All items are twenty percent off this week", "Your order has been shipped today",
    "Click the button below to continue", "The library closes at nine in the evening",
    "Remember to save your work often", "Network connection has been restored",
    "The quick brown fox jumps over the lazy dog", "Our office will be closed on Monday",
    "Thank you for your patience and support", "Enter your password to sign in",
    "The train leaves from platform four", "Backups run every night at midnight",
    "Check the settings before you start", "New features arrive in the next release",
]
MIXED = [
    "版本 Version 2.3 已发布", "下载地址见官网 Download", "请使用 Chrome 浏览器访问",
    "会议室 Room 305 在三楼", "联系电话 Tel: 010-62345678", "订单号 Order No. 20240315",
    "欢迎使用 Windows 系统", "文件格式 PDF 或 Word", "截止日期 Deadline: 3月20日",
    "客服邮箱 service@example.com", "共计 Total: 128.50 元", "登录 Sign in 后继续",
]
GOODS = ["牛奶", "面包", "苹果", "香蕉", "鸡蛋", "咖啡", "茶叶", "大米", "酸奶", "饼干", "橙汁", "矿泉水"]
UI_WORDS = ["文件", "编辑", "视图", "帮助", "设置", "保存", "取消", "确定", "打开", "关闭", "搜索", "刷新"]


class Picture:
    def __init__(self, name, category, lines):
        self.name, self.category, self.lines = name, category, lines


def run(args):
    subprocess.run(args, check=True)


def text_block(path, font, size, lines, spacing, extra=()):
    run([CONVERT, "-background", "white", "-fill", "black", "-font", font, "-pointsize", str(size),
         "-interline-spacing", str(spacing), "label:" + "\n".join(lines), "-bordercolor", "white",
         "-border", "20", *extra, path])


def draw_rows(path, width, height, font, size, rows, background="white", extra=()):
    """rows: (y, [(x, text), ...]); the ground truth joins a row's cells with a blank."""
    args = [CONVERT, "-size", "%dx%d" % (width, height), "xc:" + background, "-fill", "black",
            "-font", font, "-pointsize", str(size)]
    for y, cells in rows:
        for x, text in cells:
            args += ["-draw", "text %d,%d '%s'" % (x, y, text)]
    run(args + list(extra) + [path])


def render(folder):
    rng = random.Random(20240315)
    pictures = []

    def add(category, lines, make):
        name = "%02d-%s" % (len(pictures) + 1, category)
        make(os.path.join(folder, name + ".png"))
        pictures.append(Picture(name, category, lines))

    # Mixed Chinese and English prose, normal size.
    for i in range(8):
        lines = rng.sample(CHINESE, 2) + rng.sample(MIXED, 2) + rng.sample(ENGLISH, 1)
        rng.shuffle(lines)
        font = CJK_FONTS[i % len(CJK_FONTS)]
        add("mixed", lines, lambda p, l=lines, f=font: text_block(p, f, 20, l, 8))
    # Small text, 12 to 14 px.
    for i in range(8):
        lines = rng.sample(CHINESE, 2) + rng.sample(MIXED, 1) + rng.sample(ENGLISH, 1)
        font, size = CJK_FONTS[i % len(CJK_FONTS)], 12 + i % 3
        add("small", lines, lambda p, l=lines, f=font, s=size: text_block(p, f, s, l, 4))
    # English only, word breaks matter.
    for i in range(6):
        lines = rng.sample(ENGLISH, 3)
        font = LATIN_FONTS[i % len(LATIN_FONTS)]
        add("english", lines, lambda p, l=lines, f=font: text_block(p, f, 16 + i % 3 * 2, l, 6))
    # UI screenshots: a title bar, a menu row, buttons and a status line.
    for i in range(8):
        title, menu = rng.choice(MIXED), rng.sample(UI_WORDS, 4)
        body = rng.sample(CHINESE, 2)
        buttons = rng.sample(UI_WORDS, 2)
        font = CJK_FONTS[i % len(CJK_FONTS)]
        lines = [title, " ".join(menu)] + body + [" ".join(buttons)]

        def make(p, title=title, menu=menu, body=body, buttons=buttons, font=font):
            args = [CONVERT, "-size", "640x300", "xc:#f3f3f3", "-fill", "#2b579a",
                    "-draw", "rectangle 0,0 640,36", "-fill", "#dde4ee", "-draw", "rectangle 0,36 640,62",
                    "-fill", "#ffffff", "-draw", "rectangle 20,80 620,200",
                    "-fill", "#0a64d2", "-draw", "rectangle 380,230 480,266",
                    "-draw", "rectangle 500,230 600,266", "-font", font, "-pointsize", "14",
                    "-fill", "white", "-draw", "text 14,24 '%s'" % title, "-fill", "#222222"]
            for k, word in enumerate(menu):
                args += ["-draw", "text %d,55 '%s'" % (14 + 70 * k, word)]
            for k, line in enumerate(body):
                args += ["-draw", "text 40,%d '%s'" % (120 + 40 * k, line)]
            args += ["-fill", "white", "-draw", "text 414,254 '%s'" % buttons[0],
                     "-draw", "text 534,254 '%s'" % buttons[1], p]
            run(args)
        add("ui", lines, make)
    # Photographed-like pages: slightly turned, soft, noisy, unevenly lit.
    for i in range(6):
        lines = rng.sample(CHINESE, 3) + rng.sample(MIXED, 1) + rng.sample(ENGLISH, 1)
        font = CJK_FONTS[i % len(CJK_FONTS)]
        extra = ["-seed", str(rng.randint(1, 10 ** 6)),  # the same noise every run
                 "-rotate", str(rng.choice([-1.5, -1, 1, 1.5])), "-blur", "0x0.7",
                 "(", "+clone", "-sparse-color", "barycentric",
                 "0,0 gray(%d) %%w,%%h gray(%d)" % (rng.randint(140, 170), 255), ")",
                 "-compose", "multiply", "-composite", "-attenuate", "0.4", "+noise", "Gaussian"]
        add("photo", lines, lambda p, l=lines, f=font, e=extra: text_block(p, f, 22, l, 10, e))
    # Receipts and two-column tables: read row by row.
    for i in range(6):
        goods = rng.sample(GOODS, 5)
        prices = ["%.2f" % (rng.randint(150, 4999) / 100) for _ in goods]
        font = CJK_FONTS[i % len(CJK_FONTS)]
        rows = [(40, [(20, "商品"), (260, "金额")])] + [
            (80 + 34 * k, [(20, g), (260, p)]) for k, (g, p) in enumerate(zip(goods, prices))]
        total = "%.2f" % sum(float(p) for p in prices)
        rows.append((80 + 34 * 5 + 10, [(20, "合计"), (260, total)]))
        lines = [" ".join(c[1] for c in cells) for _, cells in rows]
        add("receipt", lines, lambda p, r=rows, f=font: draw_rows(p, 380, 320, f, 18, r))
    # Varied line spacing, tight to loose.
    for i, spacing in enumerate([-4, -2, 0, 6, 14, 24]):
        lines = rng.sample(CHINESE, 2) + rng.sample(MIXED, 1) + rng.sample(ENGLISH, 1)
        font = CJK_FONTS[i % len(CJK_FONTS)]
        add("spacing", lines, lambda p, l=lines, f=font, s=spacing: text_block(p, f, 18, l, s))

    save_uploads(pictures, folder)
    return pictures


def save_uploads(pictures, folder):
    """Each rendered <name>.png as the program uploads it (<name>.jpg), and its text (<name>.txt)."""
    for picture in pictures:
        png = os.path.join(folder, picture.name + ".png")
        # The upload: JPEG quality 90 with libjpeg's default 4:2:0 sampling.
        run([CONVERT, png, "-sampling-factor", "2x2", "-quality", "90", png[:-4] + ".jpg"])
        with open(os.path.join(folder, picture.name + ".txt"), "w", encoding="utf-8") as out:
            out.write("\n".join(picture.lines) + "\n")


def distance(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[len(b)]


def no_blanks(text):
    return "".join(text.split())


def one_blank(text):
    return " ".join(text.split())


def is_chinese(line):
    return any("\u4e00" <= c <= "\u9fff" for c in line)


def is_english(line):
    return line.isascii() and any(c.isalpha() for c in line)


def closest(line, candidates, normal):
    want = normal(line)
    return min((distance(want, normal(c)) for c in candidates), default=len(want))


class Service:
    def __init__(self, binary, engine, folder, extra=()):
        self.log = open(os.path.join(folder, engine + ".log"), "w")
        self.process = subprocess.Popen(
            [binary, "--engine", engine, "--workers", "1", "--http", "0", "--https", "0",
             "--state", os.path.join(folder, "state"), *extra],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.banner = ""
        while not self.banner.endswith("ready\n"):
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("localocr did not start: " + self.banner)
            self.banner += line
        port = next(l for l in self.banner.splitlines() if l.startswith("http: ")).rsplit(":", 1)[1]
        self.base = "http://127.0.0.1:" + port
        creds = self.get("/bdocr/getapi.asp?mark=bdocr").split("!=!")
        token = json.loads(self.get("/oauth/2.0/token?grant_type=client_credentials&client_id=%s"
                                    "&client_secret=%s" % (creds[2], creds[4])))
        self.path = "/rest/2.0/ocr/v1/general_basic?access_token=" + token["access_token"]

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=60) as reply:
            return reply.read().decode()

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.process.pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def peak_mb(self):
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return 0.0

    def recognise(self, jpeg, fields=""):
        # Letters and digits stay, everything else becomes %XX, as the program sends it; `fields`
        # are further form fields, "&name=value".
        body = "image=" + urllib.parse.quote(base64.b64encode(jpeg).decode(), safe="") + fields
        request = urllib.request.Request(self.base + self.path, data=body.encode(),
                                         headers={"Content-Type": "application/x-www-form-urlencoded"})
        with urllib.request.urlopen(request, timeout=300) as reply:
            answer = json.loads(reply.read().decode())
        if "words_result" not in answer:
            raise RuntimeError("error reply: %s" % answer)
        return [entry["words"] for entry in answer["words_result"]]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=60)
        self.log.close()


def measure(binary, engine, pictures, folder):
    service = Service(binary, engine, folder)
    try:
        with open(os.path.join(folder, pictures[0].name + ".jpg"), "rb") as warm:
            service.recognise(warm.read())  # loads the engines of the worker thread
        totals = {"all": [0, 0], "chinese": [0, 0], "english": [0, 0]}
        walls, cpus, report = [], [], []
        for picture in pictures:
            with open(os.path.join(folder, picture.name + ".jpg"), "rb") as f:
                jpeg = f.read()
            cpu, start = service.cpu_seconds(), time.monotonic()
            got = service.recognise(jpeg)
            walls.append(time.monotonic() - start)
            cpus.append(service.cpu_seconds() - cpu)
            truth = no_blanks("".join(picture.lines))
            errors = distance(truth, no_blanks("".join(got)))
            totals["all"][0] += errors
            totals["all"][1] += len(truth)
            for line in picture.lines:
                if is_chinese(line):
                    totals["chinese"][0] += closest(line, got, no_blanks)
                    totals["chinese"][1] += len(no_blanks(line))
                elif is_english(line):
                    totals["english"][0] += closest(line, got, one_blank)
                    totals["english"][1] += len(one_blank(line))
            report.append("%s %s %.2fs cer %.3f\n  %s" % (engine, picture.name, walls[-1],
                                                          errors / len(truth), " | ".join(got)))
        with open(os.path.join(folder, engine + ".txt"), "w", encoding="utf-8") as out:
            out.write("\n".join(report) + "\n")
        return {
            "engine": engine,
            "banner": next(l for l in service.banner.splitlines() if l.startswith("engine: ")),
            "cer": {k: e / n if n else 0.0 for k, (e, n) in totals.items()},
            "wall": statistics.median(walls),
            "cpu": statistics.median(cpus),
            "peak": service.peak_mb(),
        }
    finally:
        service.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--localocr", default=os.path.join(ROOT, "build/service/localocr"))
    parser.add_argument("--engines", default="ppocr,tesseract")
    parser.add_argument("--keep", help="render into this folder and keep it (pictures, truth, replies)")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="ocr-accuracy-")
    os.makedirs(folder, exist_ok=True)
    try:
        pictures = render(folder)
        counts = {}
        for p in pictures:
            counts[p.category] = counts.get(p.category, 0) + 1
        print("%d pictures: %s" % (len(pictures), ", ".join("%s %d" % kv for kv in counts.items())))
        results = [measure(args.localocr, e, pictures, folder) for e in args.engines.split(",")]
        print("| engine | CER overall | CER Chinese lines | CER English lines (word breaks) "
              "| median s / picture | median CPU s / picture | peak memory |")
        print("|---|---|---|---|---|---|---|")
        for r in results:
            print("| %s | %.2f %% | %.2f %% | %.2f %% | %.2f | %.2f | %.0f MB |" % (
                r["engine"], 100 * r["cer"]["all"], 100 * r["cer"]["chinese"],
                100 * r["cer"]["english"], r["wall"], r["cpu"], r["peak"]))
        for r in results:
            print(r["banner"])
        if args.keep:
            print("pictures, truth and replies in", folder)
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
