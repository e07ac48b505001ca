#!/usr/bin/python3
"""Draws the sample skin: the bitmaps of Res/ beside this script and the description ../Skin.ini.

    python3 make_skin.py [--preview PICTURE.png]

preview.png beside this script is the picture --preview draws: the three windows with their
buttons in the normal state, a progress bar at 60 per cent and a version line.

Every picture is computed here (geometry, gradients, a seeded star field and the WenQuanYi Micro
Hei font for the labels), so the committed files can be made again byte for byte. The launcher
reads Skin.ini from its own folder and the bitmaps from its subfolder Res, where it unpacks
Skin.dat; the build packs Res/ into Skin.dat.

Colour keys: every window and button uses magenta as its transparent colour. Magenta is written
only where a window or button must be see-through; window edges are drawn hard, and button edges
are smoothed against the window background that lies under the button, never against the key.
"""
import os
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
RES = os.path.join(HERE, "Res")
INI = os.path.join(os.path.dirname(HERE), "Skin.ini")
FONT_FILE = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"

KEY = (255, 0, 255)      # transparent colour of every window and button
NEAR_KEY = (254, 0, 254)  # what a drawn pixel that happens to equal the key becomes
NEWS = (7, 10, 17)       # inside of the news area: left undrawn for the page control

GOLD = (214, 172, 84)
GOLD_DARK = (120, 86, 34)
GOLD_LIGHT = (250, 224, 150)
INK = (10, 13, 22)
TEXT = (232, 226, 210)
SS = 4  # supersampling factor of the button shapes

MAIN_W, MAIN_H = 720, 480
TITLE_H = 60
WEB = (26, 86, 456, 284)
PROGRESS = (26, 396, 456, 20)
VERSION_POS = (30, 428)

# Main window buttons: section, label, rectangle, style.
MAIN_BUTTONS = [
    ("p1_startgame", "开始游戏", (510, 288, 184, 72), "start"),
    ("p1_update", "更新游戏", (514, 92, 176, 36), "normal"),
    ("p1_setup", "选择服务器", (514, 136, 176, 36), "normal"),
    ("p1_fullupdate", "完整检查", (514, 180, 176, 36), "normal"),
    ("p1_videosetup", "画面设置", (514, 224, 176, 36), "normal"),
    ("p1_exit", "退出", (544, 378, 116, 36), "red"),
    ("p1_cancel", "取消", (544, 378, 116, 36), "red"),  # shown instead of exit while busy
    ("p1_mainpage", "官方主页", (300, 20, 72, 26), "link"),
    ("p1_fee", "充值中心", (376, 20, 72, 26), "link"),
    ("p1_netshop", "商城", (452, 20, 72, 26), "link"),
    ("p1_registry", "注册账号", (528, 20, 72, 26), "link"),
    ("p1_ppub", "玩家社区", (604, 20, 72, 26), "link"),
    ("p1_min", "—", (684, 22, 24, 20), "small"),
]

# Server selection window. The list rows (38, 176)-(338, 376) and the scroll bar beside them are
# placed by the dialog itself; the picture leaves room for both.
SERVER_W, SERVER_H = 380, 430
SERVER_TRACTION = 34
BEFORE_CHECK = (40, 76, 16, 16)
CHECK = (40, 102, 16, 16)
SERVER_LIST = (30, 154, 296, 228)  # panel behind the rows and the bar (about x 298-312)
LIST_PANEL = (232, 224, 204)
LIST_INK = (34, 52, 86)     # the names on the panel
LIST_CHOSEN = (1, 24, 48)   # the box of the chosen name, which is drawn in GOLD_LIGHT
SERVER_BUTTONS = [
    ("p2_ok", "确定", (90, 392, 88, 30), "normal"),
    ("p2_cancel", "取消", (202, 392, 88, 30), "normal"),
]

# Video setup window: its size is fixed by the dialog, which paints 380 x 366 pixels. The
# resolution list box and the two mode choices (at (84, 253) and (203, 253)) are the dialog's.
VIDEO_W, VIDEO_H = 380, 366
VIDEO_BUTTONS = [
    ("p3_ok", "确定", (90, 312, 88, 30), "normal"),
    ("p3_cancel", "取消", (202, 312, 88, 30), "normal"),
]


def colorref(rgb):
    r, g, b = rgb
    return r | (g << 8) | (b << 16)


def font(size):
    return ImageFont.truetype(FONT_FILE, size)


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def vgradient(size, top, bottom):
    w, h = size
    img = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(img)
    for y in range(h):
        d.line([(0, y), (w - 1, y)], fill=mix(top, bottom, y / max(1, h - 1)))
    return img


def text_center(draw, box, label, fnt, fill, shadow=None, dy=0):
    x = box[0] + box[2] / 2
    y = box[1] + box[3] / 2 + dy
    if shadow:
        draw.text((x + 1, y + 1), label, font=fnt, fill=shadow, anchor="mm")
    draw.text((x, y), label, font=fnt, fill=fill, anchor="mm")


def rings(mask, count):
    """Masks of the edge rings of a 1-bit shape: ring 0 is the outermost row of inside pixels."""
    w, h = mask.size
    out = []
    cur = mask
    for _ in range(count):
        # One blank pixel around the shape, so that the picture's own border counts as outside.
        padded = Image.new("L", (w + 2, h + 2), 0)
        padded.paste(cur, (1, 1))
        inner = padded.filter(ImageFilter.MinFilter(3)).crop((1, 1, w + 1, h + 1))
        out.append(ImageChops.subtract(cur, inner))
        cur = inner
    return out


def apply_shape(img, mask, frame_colours):
    """Pixels outside mask become the key; the edge gets the frame colours, outside in."""
    for ring, colour in zip(rings(mask, len(frame_colours)), frame_colours):
        img.paste(colour, (0, 0), ring)
    sanitize(img)
    img.paste(KEY, (0, 0), ImageChops.invert(mask))
    return img


def sanitize(img, forbidden=(KEY,), replacement=NEAR_KEY):
    px = img.load()
    w, h = img.size
    for y in range(h):
        for x in range(w):
            if px[x, y] in forbidden:
                px[x, y] = replacement


def shape_mask(size, points):
    m = Image.new("L", size, 0)
    ImageDraw.Draw(m).polygon(points, fill=255)
    return m


def chamfer_points(w, h, c):
    return [(c, 0), (w - 1 - c, 0), (w - 1, c), (w - 1, h - 1 - c), (w - 1 - c, h - 1), (c, h - 1), (0, h - 1 - c), (0, c)]


def star_field(img, box, count, seed):
    rnd = random.Random(seed)
    px = img.load()
    x0, y0, x1, y1 = box
    for _ in range(count):
        x = rnd.randrange(x0, x1)
        y = rnd.randrange(y0, y1)
        v = rnd.randrange(70, 170)
        px[x, y] = (v, v, min(255, v + 30))


def mountains(draw, w, base, amplitude, seed, colour):
    rnd = random.Random(seed)
    pts = [(0, base)]
    x = 0
    y = base - amplitude // 2
    while x < w:
        x += rnd.randrange(18, 46)
        y = max(base - amplitude, min(base - 4, y + rnd.randrange(-amplitude // 2, amplitude // 2 + 1)))
        pts.append((x, y))
    pts += [(w, base + 200), (0, base + 200)]
    draw.polygon(pts, fill=colour)


def framed_panel(draw, box, fill, outer=GOLD_DARK, inner=GOLD):
    x, y, w, h = box
    draw.rectangle([x, y, x + w - 1, y + h - 1], fill=fill, outline=outer)
    draw.rectangle([x + 1, y + 1, x + w - 2, y + h - 2], outline=INK)
    draw.rectangle([x + 2, y + 2, x + w - 3, y + h - 3], outline=inner)


def corner_brackets(draw, box, length, colour):
    x, y, w, h = box
    x1, y1 = x + w - 1, y + h - 1
    for cx, cy, sx, sy in ((x, y, 1, 1), (x1, y, -1, 1), (x, y1, 1, -1), (x1, y1, -1, -1)):
        draw.line([(cx, cy), (cx + sx * length, cy)], fill=colour, width=2)
        draw.line([(cx, cy), (cx, cy + sy * length)], fill=colour, width=2)


def title_band(img, w, height, caption, left=0):
    d = ImageDraw.Draw(img)
    band = vgradient((w, height), (30, 34, 52), (12, 15, 26))
    img.paste(band, (0, 0))
    d.line([(0, height - 3), (w, height - 3)], fill=GOLD_DARK)
    d.line([(0, height - 2), (w, height - 2)], fill=GOLD)
    d.line([(0, height - 1), (w, height - 1)], fill=INK)
    if caption:
        d.text((left + 18, height // 2 - 1), caption, font=font(16), fill=GOLD_LIGHT, anchor="lm")
        d.polygon([(left + 8, height // 2 - 1), (left + 12, height // 2 - 5), (left + 16, height // 2 - 1),
                   (left + 12, height // 2 + 3)], fill=GOLD)


# ---------------------------------------------------------------------------------------------
# Backgrounds

def main_shape():
    w, h = MAIN_W, MAIN_H
    # The crest behind the logo reaches the top; the rest of the top edge lies 10 pixels lower.
    # Cut corners, and a notch in each side edge.
    pts = [(16, 0), (290, 0), (300, 10), (706, 10), (719, 23),
           (719, 196), (713, 204), (713, 228), (719, 236),
           (719, 466), (705, 479), (14, 479), (0, 465),
           (0, 236), (6, 228), (6, 204), (0, 196),
           (0, 16)]
    return shape_mask((w, h), pts)


def draw_main():
    w, h = MAIN_W, MAIN_H
    img = vgradient((w, h), (24, 32, 52), (8, 11, 20))
    d = ImageDraw.Draw(img)
    star_field(img, (0, TITLE_H, w, 260), 140, 7)
    mountains(d, w, 360, 90, 11, (20, 27, 42))
    mountains(d, w, 420, 70, 12, (14, 19, 31))

    title_band(img, w, TITLE_H, None)
    d = ImageDraw.Draw(img)
    # Logo plate on the crest.
    d.polygon([(16, 0), (290, 0), (300, 10), (300, TITLE_H - 4), (6, TITLE_H - 4), (6, 10)], fill=(40, 30, 24))
    d.line([(6, 10), (16, 0), (290, 0), (300, 10), (300, TITLE_H - 4)], fill=GOLD, width=1)
    d.line([(7, 11), (17, 2), (289, 2), (298, 11), (298, TITLE_H - 4)], fill=GOLD_DARK, width=1)
    d.text((26, 28), "TOLVANE", font=font(32), fill=GOLD_LIGHT, anchor="lm", stroke_width=1, stroke_fill=(90, 50, 10))
    d.text((176, 22), "托尔瓦恩", font=font(16), fill=GOLD, anchor="lm")
    d.text((176, 42), "官方游戏更新器", font=font(12), fill=(190, 170, 130), anchor="lm")
    # Separators between the header links.
    for x in (374, 450, 526, 602, 679):
        d.line([(x, 26), (x, 40)], fill=(70, 66, 70))

    # News area: a framed panel; the page control covers the rectangle and one pixel around it.
    x, y, ww, hh = WEB
    d.text((x + 2, 72), "◆ 最新公告", font=font(13), fill=GOLD, anchor="lm")
    d.line([(x + 86, 72), (x + ww, 72)], fill=GOLD_DARK)
    framed_panel(d, (x - 6, y - 6, ww + 12, hh + 12), (18, 20, 28))
    d.rectangle([x - 1, y - 1, x + ww, y + hh], fill=(30, 34, 46))
    d.rectangle([x, y, x + ww - 1, y + hh - 1], fill=NEWS)
    corner_brackets(d, (x - 9, y - 9, ww + 18, hh + 18), 14, GOLD_LIGHT)

    # Progress bar groove and the version line under it.
    px_, py_, pw, ph = PROGRESS
    framed_panel(d, (px_ - 4, py_ - 4, pw + 8, ph + 8), (10, 12, 18))

    # Right column.
    framed_panel(d, (500, 78, 204, 350), (20, 26, 42))
    d.text((602, 276), "◇  ◆  ◇", font=font(10), fill=GOLD_DARK, anchor="mm")
    d.line([(520, 276), (580, 276)], fill=GOLD_DARK)
    d.line([(624, 276), (684, 276)], fill=GOLD_DARK)
    # Glow behind the start button.
    sx, sy, sw, sh = MAIN_BUTTONS[0][2]
    for i in range(6, 0, -1):
        d.rounded_rectangle([sx - i, sy - i, sx + sw - 1 + i, sy + sh - 1 + i], radius=12 + i,
                            fill=mix((20, 26, 42), (120, 80, 20), (7 - i) / 10))

    # Player notice in the footer.
    notice = ("抵制不良游戏，拒绝盗版游戏。注意自我保护，谨防受骗上当。",
              "适度游戏益脑，沉迷游戏伤身。合理安排时间，享受健康生活。")
    for i, line in enumerate(notice):
        d.text((254, 452 + i * 13), line, font=font(11), fill=(130, 134, 150), anchor="mm")
    d.text((602, 452), "© Tolvane 运营团队", font=font(11), fill=(110, 114, 130), anchor="mm")

    # NEWS is the news area's own colour: nowhere else.
    sanitize(img, forbidden=(NEWS,), replacement=(8, 10, 17))
    d.rectangle([x, y, x + ww - 1, y + hh - 1], fill=NEWS)
    return apply_shape(img, main_shape(), [GOLD_DARK, GOLD, (60, 44, 20), INK])


def dialog_background(w, h, caption, traction):
    img = vgradient((w, h), (26, 34, 54), (10, 13, 24))
    star_field(img, (0, traction, w, h), 40, w * h)
    title_band(img, w, traction, caption)
    d = ImageDraw.Draw(img)
    d.text((w - 22, traction // 2 - 1), "TOLVANE", font=font(11), fill=(110, 100, 80), anchor="rm")
    mask = shape_mask((w, h), chamfer_points(w, h, 9))
    return img, d, mask


def draw_checkbox(d, box, checked):
    x, y, w, h = box
    d.rectangle([x, y, x + w - 1, y + h - 1], fill=(12, 16, 26), outline=GOLD)
    d.rectangle([x + 1, y + 1, x + w - 2, y + h - 2], outline=(50, 42, 30))
    if checked:
        d.line([(x + 3, y + 8), (x + 6, y + 11), (x + 12, y + 4)], fill=GOLD_LIGHT, width=2)


def draw_server():
    w, h = SERVER_W, SERVER_H
    img, d, mask = dialog_background(w, h, "选择更新服务器", SERVER_TRACTION)
    d.text((w // 2, 54), "请选择一个距离您较近、速度较快的服务器", font=font(13), fill=TEXT, anchor="mm")
    for box, label in ((BEFORE_CHECK, "后台预先下载游戏的新版本"), (CHECK, "每次启动时确认更新服务器")):
        draw_checkbox(d, box, False)
        d.text((box[0] + box[2] + 8, box[1] + box[3] // 2), label, font=font(13), fill=TEXT, anchor="lm")
    d.text((40, 134), "服务器列表", font=font(13), fill=GOLD, anchor="lm")
    d.line([(116, 134), (326, 134)], fill=GOLD_DARK)
    x, y, lw, lh = SERVER_LIST
    framed_panel(d, (x - 4, y - 4, lw + 8, lh + 8), LIST_PANEL)
    # Row guides under the dialog's rows (the dialog redraws the strips it writes on).
    for i in range(1, 10):
        d.line([(38, 176 + 20 * i), (292, 176 + 20 * i)], fill=(218, 208, 186))
    return apply_shape(img, mask, [GOLD_DARK, GOLD, INK])


def group_box(d, box, legend):
    x, y, w, h = box
    framed_panel(d, box, (18, 24, 40))
    width = int(d.textlength(legend, font=font(13)))
    d.rectangle([x + 10, y, x + 18 + width, y + 2], fill=(22, 28, 46))
    d.text((x + 14, y + 1), legend, font=font(13), fill=GOLD, anchor="lm")


def draw_video():
    w, h = VIDEO_W, VIDEO_H
    img, d, mask = dialog_background(w, h, "画面设置", 30)
    d.text((w // 2, 58), "设置游戏的分辨率与显示方式，下次进入游戏时生效", font=font(12), fill=TEXT, anchor="mm")
    d.text((34, 96), "提示：窗口模式下可以同时使用其他程序；", font=font(12), fill=(160, 162, 176), anchor="lm")
    d.text((70, 116), "全屏模式下游戏运行更加流畅。", font=font(12), fill=(160, 162, 176), anchor="lm")
    # The dialog's resolution list lies at about (96, 197)-(355, 217), its mode choices at
    # (84, 253) and (203, 253).
    group_box(d, (20, 150, 340, 80), "分辨率与颜色")
    d.text((34, 178), "请选择分辨率和颜色位数：", font=font(12), fill=(170, 170, 180), anchor="lm")
    d.text((34, 207), "分辨率", font=font(12), fill=TEXT, anchor="lm")
    group_box(d, (20, 240, 340, 48), "显示方式")
    d.text((108, 262), "窗口模式", font=font(13), fill=TEXT, anchor="lm")
    d.text((227, 262), "全屏模式", font=font(13), fill=TEXT, anchor="lm")
    return apply_shape(img, mask, [GOLD_DARK, GOLD, INK])


# ---------------------------------------------------------------------------------------------
# Buttons

STYLES = {
    # face top, face bottom, border, label, label size
    "normal": ((58, 84, 128), (26, 40, 70), GOLD_DARK, TEXT, 15),
    "start": ((255, 204, 80), (196, 104, 14), (92, 50, 10), (64, 28, 0), 26),
    "red": ((150, 52, 40), (84, 22, 18), GOLD_DARK, TEXT, 15),
    "small": ((44, 52, 76), (22, 26, 40), (96, 90, 90), TEXT, 13),
}


def lighter(c, t):
    return mix(c, (255, 255, 255), t)


def darker(c, t):
    return mix(c, (0, 0, 0), t)


def grey(c):
    v = (c[0] * 30 + c[1] * 59 + c[2] * 11) // 100
    return mix((v, v, v), (64, 66, 72), 0.5)


def coverage(size, inset, radius):
    """How much of each pixel a rounded rectangle inset by `inset` pixels covers (0 to 255)."""
    w, h = size
    big = Image.new("L", (w * SS, h * SS), 0)
    ImageDraw.Draw(big).rounded_rectangle([inset * SS, inset * SS, (w - inset) * SS - 1, (h - inset) * SS - 1],
                                          radius=max(0, radius) * SS, fill=255)
    return big.resize((w, h), Image.BOX)


def button_images(label, size, style, under):
    """The four state images (normal, hover, pressed, disabled) of one button over `under`."""
    w, h = size
    radius = 4 if style == "small" else (12 if style == "start" else 7)
    cover = coverage(size, 0, radius)
    images = []
    for state in range(4):
        if style == "link":
            face = under.copy()
            tint = [None, (70, 96, 150), (20, 28, 48), None][state]
            if tint:
                layer = vgradient((w, h), lighter(tint, 0.15), darker(tint, 0.2))
                face = Image.blend(face, layer, 0.6)
            colour = [GOLD_LIGHT, (255, 255, 255), GOLD, (110, 110, 116)][state]
            d = ImageDraw.Draw(face)
            text_center(d, (0, 0, w, h), label, font(13), colour, shadow=INK, dy=1 if state == 2 else 0)
        else:
            top, bottom, border, colour, size_pt = STYLES[style]
            if state == 1:
                top, bottom, border = lighter(top, 0.18), lighter(bottom, 0.18), GOLD_LIGHT
            elif state == 2:
                top, bottom = darker(bottom, 0.1), darker(top, 0.25)
            elif state == 3:
                top, bottom, border, colour = grey(top), grey(bottom), (84, 84, 88), (128, 128, 132)
            # A one-pixel border and a one-pixel inner light, smoothed at the corners.
            face = Image.new("RGB", (w, h), border)
            face.paste(lighter(top, 0.35) if state != 2 else darker(bottom, 0.3), (0, 0), coverage(size, 1, radius - 1))
            face.paste(vgradient((w, h), top, bottom), (0, 0), coverage(size, 2, radius - 2))
            d = ImageDraw.Draw(face)
            shadow = None if style == "start" else INK
            if style == "start" and state != 3:
                text_center(d, (0, 0, w, h), label, font(size_pt), lighter(top, 0.6), dy=2 if state == 2 else 1)
            text_center(d, (0, 0, w, h), label, font(size_pt), colour, shadow=shadow, dy=1 if state == 2 else 0)
        sanitize(face)
        # Smooth edge against the picture under the button; fully outside is the key.
        img = Image.composite(face, under, cover)
        img.paste(KEY, (0, 0), cover.point(lambda v: 255 if v == 0 else 0))
        images.append(img)
    return images


# ---------------------------------------------------------------------------------------------
# Other pictures

def progress_images():
    w, h = PROGRESS[2], PROGRESS[3]
    back = vgradient((w, h), (6, 8, 12), (22, 26, 36))
    d = ImageDraw.Draw(back)
    d.line([(0, 0), (w - 1, 0)], fill=(0, 0, 0))
    for x in range(0, w, 8):
        d.line([(x, 1), (x, h - 2)], fill=(14, 17, 24))
    fill = vgradient((w, h), (70, 170, 230), (16, 70, 130))
    d = ImageDraw.Draw(fill)
    d.line([(0, 1), (w - 1, 1)], fill=(150, 215, 250))
    for x in range(-h, w, 14):
        d.line([(x, h - 1), (x + h, 0)], fill=(40, 120, 185), width=3)
    return back, fill


def check_mark():
    bg = draw_server()
    x, y, w, h = CHECK
    mark = bg.crop((x, y, x + w, y + h))
    draw_checkbox(ImageDraw.Draw(mark), (0, 0, w, h), True)
    return mark


# ---------------------------------------------------------------------------------------------
# Output

def save(img, name):
    img.convert("RGB").save(os.path.join(RES, name), "BMP")
    return "Res\\" + name


def write_buttons(sections, background, buttons):
    for name, label, rect, style in buttons:
        x, y, w, h = rect
        images = button_images(label, (w, h), style, background.crop((x, y, x + w, y + h)))
        rec = {"xPos": x, "yPos": y, "nWidth": w, "nHeight": h}
        for i, img in enumerate(images):
            rec["bitmap%d" % i] = save(img, "%s_%d.bmp" % (name, i))
        rec["crTrans"] = colorref(KEY)
        sections.append((name, rec))


def write_ini(sections):
    lines = ["; Skin of the sample installation, written by skin/make_skin.py.",
             "; Positions and sizes in pixels; colours are Windows colour values (red in the low byte)."]
    for name, rec in sections:
        lines.append("[%s]" % name)
        lines += ["%s=%s" % (k, v) for k, v in rec.items()]
        lines.append("")
    with open(INI, "w", newline="\r\n") as f:
        f.write("\n".join(lines))


def build():
    os.makedirs(RES, exist_ok=True)
    for old in os.listdir(RES):
        if old.endswith(".bmp"):
            os.remove(os.path.join(RES, old))
    sections = [("Project_Info", {"IniVersion": 1})]

    main = draw_main()
    sections.append(("MainFrame1", {"nWidth": MAIN_W, "nHeight": MAIN_H, "crTrans": colorref(KEY),
                                    "bitmap0": save(main, "MainFrame1.bmp")}))
    sections.append(("Traction", {"MainFrameTraction": TITLE_H, "ServerListTraction": SERVER_TRACTION}))
    x, y, w, h = WEB
    sections.append(("web", {"xPos": x, "yPos": y, "nWidth": w, "nHeight": h, "crTrans": colorref(NEWS)}))
    back, fill = progress_images()
    x, y, w, h = PROGRESS
    sections.append(("ProgressBar", {"xPos": x, "yPos": y, "nWidth": w, "nHeight": h,
                                     "bitmap0": save(fill, "ProgressBar_fill.bmp"),
                                     "bitmap1": save(back, "ProgressBar_back.bmp")}))
    sections.append(("VersionInfo", {"xPos": VERSION_POS[0], "yPos": VERSION_POS[1],
                                     "CrBack": colorref((0, 0, 0)), "CrFront": colorref((236, 204, 130))}))
    write_buttons(sections, main, MAIN_BUTTONS)

    server = draw_server()
    sections.append(("MainFrame2", {"nWidth": SERVER_W, "nHeight": SERVER_H, "crTrans": colorref(KEY),
                                    "bitmap0": save(server, "MainFrame2.bmp")}))
    write_buttons(sections, server, SERVER_BUTTONS)
    x, y, w, h = BEFORE_CHECK
    sections.append(("BeforeCheckBox", {"xPos": x, "yPos": y, "nWidth": w, "nHeight": h}))
    x, y, w, h = CHECK
    sections.append(("CheckBox", {"xPos": x, "yPos": y, "nWidth": w, "nHeight": h,
                                  "bitmap0": save(check_mark(), "CheckBox.bmp")}))
    # The dialog draws the rows' names itself, over the light panel: dark ink, and the chosen
    # one in light gold on a navy box (without these, teal names and teal on navy).
    sections.append(("ServerList", {"CrFront": colorref(LIST_INK), "CrSelFront": colorref(GOLD_LIGHT),
                                    "CrSelBack": colorref(LIST_CHOSEN)}))

    video = draw_video()
    sections.append(("MainFrame3", {"nWidth": VIDEO_W, "nHeight": VIDEO_H, "crTrans": colorref(KEY),
                                    "bitmap0": save(video, "MainFrame3.bmp")}))
    write_buttons(sections, video, VIDEO_BUTTONS)
    write_ini(sections)
    return main, back, fill, server, video


def preview(path, main, back, fill, server, video):
    """The three windows as the player sees them, buttons in their normal state."""
    def paste_keyed(dst, img, pos):
        mask = Image.eval(img.convert("L"), lambda v: 0)
        px, mp = img.load(), mask.load()
        for yy in range(img.size[1]):
            for xx in range(img.size[0]):
                if px[xx, yy] != KEY:
                    mp[xx, yy] = 255
        dst.paste(img, pos, mask)

    sheet = Image.new("RGB", (MAIN_W + SERVER_W + 30, MAIN_H + VIDEO_H + 30), (200, 200, 200))
    windows = [(main, (10, 10), MAIN_BUTTONS), (server, (MAIN_W + 20, 10), SERVER_BUTTONS),
               (video, (MAIN_W + 20 - SERVER_W - 10, MAIN_H + 20), VIDEO_BUTTONS)]
    for bg, (ox, oy), buttons in windows:
        win = bg.copy()
        for name, _, (x, y, _, _), _ in reversed(buttons):
            if name == "p1_cancel":
                continue
            paste_keyed(win, Image.open(os.path.join(RES, "%s_0.bmp" % name)).convert("RGB"), (x, y))
        if bg is main:
            x, y, w, h = PROGRESS
            bar = back.copy()
            bar.paste(fill.crop((0, 0, w * 3 // 5, h)), (0, 0))
            ImageDraw.Draw(bar).text((19, 4), "正在下载更新包 (128.00KB/s)", font=font(12), fill=(255, 222, 0))
            win.paste(bar, (x, y))
            ImageDraw.Draw(win).text(VERSION_POS, "当前版本 1.0.2", font=font(12), fill=(236, 204, 130))
        paste_keyed(sheet, win, (ox, oy))
    sheet.save(path)


def main_():
    if not os.path.exists(FONT_FILE):
        sys.exit("make_skin.py: needs the WenQuanYi Micro Hei font (Debian package fonts-wqy-microhei)")
    pictures = build()
    if len(sys.argv) == 3 and sys.argv[1] == "--preview":
        preview(sys.argv[2], *pictures)


if __name__ == "__main__":
    main_()
