#!/usr/bin/env python3
"""Writes a corpus of HTML bodies shaped like commercial mail as email builders
produce it: CSS inlined on nearly every element, layout tables three to five
levels deep, bulletproof buttons, product grids, a hidden preheader, tracking
links and pixels, Outlook conditional comments and a head style sheet with
media queries. Each message has its own brand (fonts, colours, spacing), and
most inline styles combine several varying values, so a message holds many
distinct style texts besides the few it repeats on every cell.

The same seed always gives the same files, so runs on different days measure
the same mail.

  commercial_mail_corpus.py OUTPUT-FOLDER [count] [seed]
"""

import math
import os
import random
import sys

WORDS = (
    "new season collection members exclusive offer today only free shipping on orders over your account "
    "discover the latest styles for spring summer weekend sale ends soon save up to percent off selected "
    "items shop now limited time deal best sellers back in stock just arrived handpicked for you gift ideas "
    "our favourites this week trending customers love with easy returns within thirty days learn more read "
    "the full story event tickets city guide travel hotel flight booking rewards points earned balance "
    "update preferences manage subscription privacy policy terms conditions café naïve crème brûlée "
    "Zürich São Paulo München façade déjà vu"
).split()

FONTS = (
    "Arial,Helvetica,sans-serif",
    "'Helvetica Neue',Helvetica,Arial,sans-serif",
    "Georgia,'Times New Roman',Times,serif",
    "Verdana,Geneva,sans-serif",
    "&quot;Segoe UI&quot;,Roboto,Helvetica,Arial,sans-serif",
    "Tahoma,Verdana,Segoe,sans-serif",
    "'Open Sans','Helvetica Neue',Helvetica,Arial,sans-serif",
    "Lato,Tahoma,Verdana,Segoe,sans-serif",
)

SPACES = (0, 0, 4, 5, 8, 10, 10, 12, 15, 16, 18, 20, 20, 24, 25, 30, 32, 35, 40, 48)


class Mail:
    def __init__(self, rng, index):
        self.rng = rng
        self.index = index
        self.brand = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(4, 9)))
        self.font = rng.choice(FONTS)
        self.title_font = rng.choice(FONTS)
        self.ink = self.colour(0x10, 0x50)
        self.muted = self.colour(0x60, 0xa0)
        self.accent = self.colour(0x00, 0xff)
        self.accent2 = self.colour(0x00, 0xff)
        self.page = self.colour(0xe8, 0xff)
        self.panel = rng.choice(("#ffffff", "#ffffff", self.colour(0xf0, 0xff)))
        self.width = rng.choice((580, 600, 600, 640, 650, 700))
        self.base_size = rng.choice((13, 14, 14, 15, 16))
        self.links = 0
        self.images = 0

    def colour(self, low, high):
        return "#%02x%02x%02x" % tuple(self.rng.randint(low, high) for _ in range(3))

    def words(self, count):
        text = " ".join(self.rng.choice(WORDS) for _ in range(count))
        return text[:1].upper() + text[1:]

    def sentence(self, low, high):
        return self.words(self.rng.randint(low, high)) + self.rng.choice((".", ".", "!", "?"))

    def px(self):
        return "%dpx" % self.rng.choice(SPACES)

    def padding(self):
        r = self.rng.random()
        if r < 0.3:
            return "padding:%s" % self.px()
        if r < 0.6:
            return "padding:%s %s" % (self.px(), self.px())
        if r < 0.8:
            return "padding:%s %s %s %s" % (self.px(), self.px(), self.px(), self.px())
        return "padding-top:%s;padding-bottom:%s;padding-left:%s;padding-right:%s" % (
            self.px(), self.px(), self.px(), self.px())

    def text_style(self, size=None, colour=None, extra=()):
        rng = self.rng
        size = size or self.base_size + rng.choice((-2, -1, 0, 0, 0, 1, 2))
        parts = [
            "font-family:%s" % self.font,
            "font-size:%dpx" % size,
            "line-height:%s" % rng.choice(("%dpx" % (size + rng.randint(4, 10)), "1.5", "150%", "1.4", "normal")),
            "color:%s" % (colour or rng.choice((self.ink, self.ink, self.muted))),
        ]
        if rng.random() < 0.3:
            parts.append("mso-line-height-rule:exactly")
        if rng.random() < 0.25:
            parts.append("letter-spacing:%s" % rng.choice(("0.5px", "1px", "0px", "-0.2px", "0.02em")))
        if rng.random() < 0.4:
            parts.append("text-align:%s" % rng.choice(("left", "center", "center", "right")))
        if rng.random() < 0.2:
            parts.append("font-weight:%s" % rng.choice(("bold", "400", "600", "700", "normal")))
        if rng.random() < 0.15:
            parts.append("word-break:break-word;-ms-text-size-adjust:100%;-webkit-text-size-adjust:100%")
        parts.extend(extra)
        return ";".join(parts) + (";" if rng.random() < 0.6 else "")

    def table_style(self, background=None):
        rng = self.rng
        parts = ["border-collapse:collapse", "mso-table-lspace:0pt", "mso-table-rspace:0pt"]
        if background:
            parts.append("background-color:%s" % background)
        if rng.random() < 0.3:
            parts.append("width:100%")
        if rng.random() < 0.2:
            parts.append("border-spacing:0")
        return ";".join(parts) + ";"

    def cell_style(self, background=None):
        rng = self.rng
        parts = [self.padding()]
        if background:
            parts.append("background-color:%s" % background)
        if rng.random() < 0.5:
            parts.append("vertical-align:%s" % rng.choice(("top", "middle")))
        if rng.random() < 0.3:
            parts.append("border-bottom:1px solid %s" % self.colour(0xc0, 0xf0))
        if rng.random() < 0.2:
            parts.append("font-size:0px;line-height:0px")
        return ";".join(parts) + ";"

    def url(self, kind="click"):
        self.links += 1
        token = "%032x" % self.rng.getrandbits(128)
        return ("https://%s.e.%s.example/?qs=%s%s&amp;utm_source=newsletter&amp;utm_medium=email"
                "&amp;utm_campaign=c%d&amp;utm_content=l%d" % (
                    kind, self.brand, token, "%016x" % self.rng.getrandbits(64), self.index, self.links))

    def image(self, width, height, alt=None, linked=True):
        self.images += 1
        rng = self.rng
        source = "https://image.%s.example/lib/fe%x/m/%d/%08x.%s" % (
            self.brand, rng.getrandbits(24), rng.randint(1, 9), rng.getrandbits(32), rng.choice(("jpg", "png", "gif")))
        style = ["display:block", "border:0", "outline:none", "text-decoration:none"]
        if rng.random() < 0.6:
            style.append("height:auto")
        if rng.random() < 0.5:
            style.append("width:100%%;max-width:%dpx" % width)
        if rng.random() < 0.3:
            style.append("-ms-interpolation-mode:bicubic")
        img = '<img src="%s" width="%d" height="%d" alt="%s" style="%s">' % (
            source, width, height, alt if alt is not None else self.words(rng.randint(2, 5)), ";".join(style))
        if linked:
            return '<a href="%s" target="_blank" style="text-decoration:none">%s</a>' % (self.url(), img)
        return img

    def button(self, label):
        rng = self.rng
        colour = rng.choice((self.accent, self.accent2))
        radius = rng.choice((0, 3, 4, 5, 6, 20, 25))
        pad = "%dpx %dpx" % (rng.choice((10, 12, 14, 15, 16)), rng.choice((20, 24, 28, 30, 35, 40)))
        return (
            '<table role="presentation" border="0" cellpadding="0" cellspacing="0" align="%s" style="%s">'
            '<tr><td align="center" bgcolor="%s" style="border-radius:%dpx;background-color:%s;mso-padding-alt:%s">'
            '<!--[if mso]><i style="letter-spacing:25px;mso-font-width:-100%%;mso-text-raise:30pt">&nbsp;</i><![endif]-->'
            '<a href="%s" target="_blank" style="display:inline-block;padding:%s;font-family:%s;font-size:%dpx;'
            'font-weight:bold;line-height:%dpx;color:#ffffff;text-decoration:none;border-radius:%dpx;'
            'background-color:%s;border:1px solid %s">%s</a></td></tr></table>'
        ) % (rng.choice(("center", "left")), self.table_style(), colour, radius, colour, pad, self.url(), pad,
             self.font, rng.choice((13, 14, 15, 16, 18)), rng.choice((16, 18, 20, 22)), radius, colour, colour, label)

    def spacer(self):
        height = self.rng.choice((8, 10, 16, 20, 24, 30, 40))
        return ('<tr><td height="%d" style="height:%dpx;font-size:%dpx;line-height:%dpx;mso-line-height-rule:exactly">'
                '&nbsp;</td></tr>') % (height, height, height, height)

    def inline_text(self, count):
        # Paragraph text with the spans, bolds and links builders leave in it.
        rng = self.rng
        out = []
        for _ in range(count):
            r = rng.random()
            if r < 0.12:
                out.append('<a href="%s" style="color:%s;text-decoration:underline">%s</a>' % (
                    self.url(), self.accent, self.words(rng.randint(1, 4))))
            elif r < 0.22:
                out.append('<span style="color:%s;font-weight:bold">%s</span>' % (
                    rng.choice((self.accent, self.ink)), self.words(rng.randint(1, 5))))
            elif r < 0.28:
                out.append("<strong>%s</strong>" % self.words(rng.randint(1, 3)))
            else:
                out.append(self.sentence(6, 22))
        return " ".join(out)

    def heading(self, level, size):
        return '<h%d style="margin:0;%s">%s</h%d>' % (
            level, self.text_style(size, self.ink, ("font-family:%s" % self.title_font,)), self.words(
                self.rng.randint(3, 8)), level)

    def row(self, inner, background=None):
        return '<tr><td class="pad" style="%s">%s</td></tr>' % (self.cell_style(background), inner)

    def layout(self, rows, background=None, width="100%"):
        return ('<table role="presentation" width="%s" border="0" cellpadding="0" cellspacing="0" style="%s">%s'
                '</table>') % (width, self.table_style(background), "".join(rows))

    def hero(self):
        w = self.width
        return self.row(self.layout([
            '<tr><td style="padding:0;font-size:0px;line-height:0px">%s</td></tr>' % self.image(w, w * 9 // 16),
            self.spacer(),
            self.row(self.heading(1, self.rng.choice((26, 28, 32, 36)))),
            self.row('<p style="margin:0;%s">%s</p>' % (self.text_style(), self.inline_text(3))),
            self.row(self.button(self.words(2).upper())),
        ], self.panel))

    def product_grid(self):
        rng = self.rng
        columns = rng.choice((2, 2, 3))
        width = (self.width - 40) // columns
        cells = []
        for _ in range(columns):
            price = "%s%d.%02d" % (rng.choice(("$", "€", "£")), rng.randint(5, 400), rng.choice((0, 49, 95, 99)))
            old = '<span style="text-decoration:line-through;color:%s;font-size:12px">%s%d.00</span> ' % (
                self.muted, price[0], rng.randint(401, 600)) if rng.random() < 0.4 else ""
            cells.append(
                '<td class="stack-column" width="%d" valign="top" style="%s">%s</td>' % (
                    width, self.cell_style(), self.layout([
                        '<tr><td align="center" style="padding:0 0 10px 0">%s</td></tr>' % self.image(
                            width - 20, width - 20),
                        '<tr><td style="%s">%s</td></tr>' % (self.text_style(None, self.ink, ("padding:0 0 6px 0",)),
                                                            self.words(rng.randint(2, 6))),
                        '<tr><td style="%s">%s<span style="color:%s;font-weight:bold">%s</span></td></tr>' % (
                            self.text_style(), old, self.accent, price),
                        '<tr><td style="padding:10px 0 0 0">%s</td></tr>' % self.button(self.words(2)),
                    ])))
        return self.row(self.layout(['<tr>%s</tr>' % "".join(cells)], self.panel))

    def article(self):
        rng = self.rng
        left = self.image(rng.choice((140, 160, 180, 200, 240)), rng.choice((100, 120, 140, 160)))
        text = [
            self.heading(rng.choice((2, 3)), rng.choice((18, 20, 22, 24))),
            '<p style="margin:%s 0;%s">%s</p>' % (self.px(), self.text_style(), self.inline_text(rng.randint(2, 5))),
        ]
        if rng.random() < 0.4:
            items = "".join('<li style="%s">%s</li>' % (self.text_style(extra=("margin:0 0 6px 0",)),
                                                        self.inline_text(1)) for _ in range(rng.randint(2, 5)))
            text.append('<ul style="margin:0;padding:0 0 0 20px">%s</ul>' % items)
        text.append('<p style="margin:0;%s"><a href="%s" style="color:%s;font-weight:bold;text-decoration:none">'
                    '%s &rarr;</a></p>' % (self.text_style(), self.url(), self.accent, self.words(2)))
        return self.row(self.layout(['<tr><td width="40%%" valign="top" style="%s">%s</td>'
                                     '<td width="60%%" valign="top" style="%s">%s</td></tr>' % (
                                         self.cell_style(), left, self.cell_style(), "".join(text))], self.panel))

    def divider(self):
        return self.row('<table role="presentation" width="100%%" border="0" cellpadding="0" cellspacing="0" '
                        'style="%s"><tr><td style="border-top:%dpx solid %s;font-size:1px;line-height:1px">'
                        '&nbsp;</td></tr></table>' % (self.table_style(), self.rng.choice((1, 1, 2)),
                                                      self.colour(0xc0, 0xf0)), self.panel)

    def banner(self):
        colour = self.rng.choice((self.accent, self.accent2, self.ink))
        return self.row(self.layout([
            self.row('<p style="margin:0;%s">%s</p>' % (self.text_style(self.rng.choice((18, 20, 22)), "#ffffff"),
                                                        self.inline_text(1))),
            self.row(self.button(self.words(2).upper())),
        ], colour))

    def header(self):
        nav = "".join('<td style="%s"><a href="%s" style="color:%s;text-decoration:none">%s</a></td>' % (
            self.text_style(13, self.ink, (self.padding(),)), self.url(), self.ink, self.words(1))
            for _ in range(self.rng.randint(3, 6)))
        return "".join((
            self.row('<p style="margin:0;%s">%s <a href="%s" style="color:%s">View in browser</a></p>' % (
                self.text_style(11, self.muted), self.sentence(4, 8), self.url("view"), self.muted)),
            self.row(self.image(self.rng.choice((120, 150, 180, 200)), self.rng.choice((30, 40, 50)), self.brand),
                     self.panel),
            self.row(self.layout(["<tr>%s</tr>" % nav]), self.panel),
        ))

    def footer(self):
        icons = "".join('<td style="padding:0 6px">%s</td>' % self.image(32, 32, name)
                        for name in ("Facebook", "Instagram", "X", "YouTube")[: self.rng.randint(2, 4)])
        return "".join((
            self.row(self.layout(["<tr>%s</tr>" % icons]), self.panel),
            self.row('<p style="margin:0;%s">%s</p><p style="margin:10px 0 0 0;%s">%s. %d %s Street, %s. '
                     '<a href="%s" style="color:%s;text-decoration:underline">Unsubscribe</a> | '
                     '<a href="%s" style="color:%s;text-decoration:underline">Manage preferences</a></p>' % (
                         self.text_style(11, self.muted), self.sentence(20, 40), self.text_style(11, self.muted),
                         self.brand.capitalize(), self.rng.randint(1, 999), self.words(1), self.words(1),
                         self.url("unsub"), self.muted, self.url("prefs"), self.muted)),
            '<tr><td>%s</td></tr>' % self.image(1, 1, "", linked=False).replace(
                "image.", "open.", 1),
        ))

    def head(self):
        rng = self.rng
        rules = [
            "body,table,td,a{-webkit-text-size-adjust:100%;-ms-text-size-adjust:100%}",
            "table,td{mso-table-lspace:0pt;mso-table-rspace:0pt}",
            "img{-ms-interpolation-mode:bicubic;border:0;height:auto;line-height:100%;outline:none;"
            "text-decoration:none}",
            "a[x-apple-data-detectors]{color:inherit!important;text-decoration:none!important}",
            "#outlook a{padding:0}",
            ".ReadMsgBody{width:100%}.ExternalClass{width:100%}",
        ]
        for i in range(rng.randint(5, 25)):
            rules.append(".c%d-%s{color:%s;font-size:%dpx}" % (i, self.brand, self.colour(0, 0xff), rng.randint(11, 24)))
        media = ("@media only screen and (max-width:%dpx){.stack-column{display:block!important;width:100%%!important;"
                 "max-width:100%%!important}.pad{padding:10px!important}.hide{display:none!important}"
                 "h1{font-size:%dpx!important}}") % (self.width + 20, rng.choice((22, 24, 26)))
        return (
            '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" '
            '"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">\n'
            '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:v="urn:schemas-microsoft-com:vml" '
            'xmlns:o="urn:schemas-microsoft-com:office:office" lang="en">\n<head>\n'
            '<meta http-equiv="Content-Type" content="text/html; charset=UTF-8">\n'
            '<meta name="viewport" content="width=device-width, initial-scale=1.0">\n'
            '<meta http-equiv="X-UA-Compatible" content="IE=edge">\n<title>%s</title>\n'
            '<!--[if mso]><xml><o:OfficeDocumentSettings><o:AllowPNG/><o:PixelsPerInch>96</o:PixelsPerInch>'
            '</o:OfficeDocumentSettings></xml><![endif]-->\n'
            '<style type="text/css">\n%s\n%s\n</style>\n</head>\n'
        ) % (self.sentence(3, 7), "\n".join(rules), media)

    def body(self, target):
        rng = self.rng
        opening = (
            '<body style="margin:0;padding:0;background-color:%s;-webkit-text-size-adjust:100%%;'
            '-ms-text-size-adjust:100%%">\n'
            '<div class="hide" style="display:none;font-size:1px;color:%s;line-height:1px;max-height:0px;'
            'max-width:0px;opacity:0;overflow:hidden;mso-hide:all">%s%s</div>\n'
            '<center style="width:100%%;background-color:%s">\n'
            '<!--[if mso | IE]><table role="presentation" border="0" cellpadding="0" cellspacing="0" width="%d" '
            'align="center"><tr><td><![endif]-->\n'
            '<table role="presentation" border="0" cellpadding="0" cellspacing="0" width="100%%" style="%s">'
            '<tr><td align="center" style="%s">\n'
            '<table class="container" role="presentation" border="0" cellpadding="0" cellspacing="0" width="%d" '
            'align="center" style="width:%dpx;max-width:%dpx;%s">\n'
        ) % (self.page, self.page, self.sentence(8, 16), "&zwnj;&nbsp;" * rng.randint(20, 90), self.page,
             self.width, self.table_style(self.page), self.cell_style(), self.width, self.width, self.width,
             self.table_style(self.panel))
        closing = "</table>\n</td></tr></table>\n<!--[if mso | IE]></td></tr></table><![endif]-->\n</center>\n</body>\n</html>\n"
        parts = [opening, self.header(), self.hero()]
        footer = self.footer()
        size = sum(len(p.encode()) for p in parts) + len(footer.encode()) + len(closing)
        sections = (self.product_grid, self.article, self.article, self.divider, self.banner, self.spacer)
        while size < target:
            section = rng.choice(sections)()
            parts.append(section)
            size += len(section.encode())
        parts.append(footer)
        parts.append(closing)
        return "".join(parts)


def message(rng, index, target):
    mail = Mail(rng, index)
    return mail.head() + mail.body(target)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    os.makedirs(folder, exist_ok=True)
    for stale in os.listdir(folder):
        if stale.endswith(".html"):
            os.remove(os.path.join(folder, stale))
    rng = random.Random(seed)
    low, high = 20 * 1024, 300 * 1024
    for i in range(count):
        # Sizes spread evenly on a logarithmic scale, as mail sizes are.
        target = int(math.exp(rng.uniform(math.log(low), math.log(high))))
        with open(os.path.join(folder, "%03d.html" % i), "w", encoding="utf-8", newline="\n") as out:
            out.write(message(rng, i, target))


if __name__ == "__main__":
    main()
