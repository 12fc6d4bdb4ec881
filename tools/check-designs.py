#!/usr/bin/env python3
"""Sanity check of the two stored window designs (src/unit1.ui, src/unit2.ui).

A developer aid, not a test: it parses the GtkBuilder files with the standard
library only and compares every component with the table below (class, place,
size, enabled/visible state, caption and a few more values).

    python3 tools/check-designs.py [SRC_DIR]
"""

import os
import sys
import xml.etree.ElementTree as ET

TITLE = "clActiveCaption"
GREEN, RED, GREY = "#008000", "#FF0000", "#808080"
HAND = {"lcl-cursor": "crHandPoint"}

# Window: id, properties, signals {signal: handler}.
# Controls: id, class, x, y, width, height (None: sized to its text, so no
# size request), enabled, visible, caption/label (None: not checked),
# further properties, signals.
DESIGNS = {
    "unit1.ui": {
        "window": ("Form1", {
            "title": "Станция записи ОРНИ-7",
            "lcl-client-width": "1024",
            "lcl-client-height": "741",
            "lcl-border": "bsSingle",
            "lcl-position": "poDesktopCenter",
            "lcl-icon": "icon.png",
        }, {"lcl-create": "FormCreate", "lcl-close": "FormClose"}),
        "menu": ("MainMenu1", [
            # id, label, enabled, handler, submenu items
            ("MenuItem1", "Файл", True, None, [
                ("MenuItem2", "Сохранить отчет", True, "MenuItem2Click", []),
                ("MenuItem3", "Выход", True, "MenuItem3Click", []),
            ]),
            ("MenuItem5", "Прослушать", False, "MenuItem5Click", []),
            ("MenuItem4", "Справка", True, "MenuItem4Click", []),
        ]),
        "controls": [
            ("BitBtn1", "TBitBtn", 549, 8, 459, 48, True, True, "Тестовая запись",
             dict(HAND, **{"lcl-font": "Sans Bold 13px", "lcl-color": TITLE,
                           "lcl-glyph": "glyph_test.png", "lcl-tab-order": "3"}),
             {"clicked": "BitBtn1Click"}),
            ("BitBtn2", "TBitBtn", 549, 440, 300, 48, False, True, "Сохранить и начать беседу",
             dict(HAND, **{"lcl-font": None, "lcl-color": None,
                           "lcl-glyph": "glyph_save.png", "lcl-tab-order": "7"}),
             {"clicked": "BitBtn2Click"}),
            ("BitBtn3", "TBitBtn", 864, 440, 144, 48, False, True, "Завершить",
             dict(HAND, **{"lcl-font": None, "lcl-color": None,
                           "lcl-glyph": "glyph_finish.png", "lcl-tab-order": "8"}),
             {"clicked": "BitBtn3Click"}),
            ("BitBtn4", "TBitBtn", 549, 152, 220, 48, False, True, "Начать запись",
             dict(HAND, **{"lcl-font": "Sans Bold 13px", "lcl-color": GREEN,
                           "lcl-glyph": "glyph_play.png", "lcl-tab-order": "9"}),
             {"clicked": "BitBtn4Click"}),
            ("BitBtn5", "TBitBtn", 784, 152, 224, 48, False, True, "Остановить запись",
             dict(HAND, **{"lcl-font": "Sans Bold 13px", "lcl-color": RED,
                           "lcl-glyph": "glyph_stop.png", "lcl-tab-order": "10"}),
             {"clicked": "BitBtn5Click"}),

            ("Edit1", "TEdit", 549, 400, 459, 29, False, True, None,
             {"text": None, "max-length": None, "lcl-number-only": None, "xalign": None,
              "lcl-tab-order": "1"}, {"changed": "Edit1Change"}),
            ("Edit2", "TEdit", 600, 112, 40, 29, False, True, None,
             {"text": None, "max-length": "1", "lcl-number-only": "True", "xalign": "0.5",
              "lcl-tab-order": "2"}, {"changed": "Edit2Change"}),
            ("Edit3", "TEdit", 704, 112, 40, 29, False, True, None,
             {"text": None, "max-length": "1", "lcl-number-only": "True", "xalign": "0.5",
              "lcl-tab-order": "5"}, {"changed": "Edit3Change"}),
            ("Edit4", "TEdit", 600, 312, 40, 29, False, True, None,
             {"text": None, "max-length": "3", "lcl-number-only": None, "xalign": "0.5",
              "lcl-tab-order": "6"}, {"changed": "Edit4Change"}),
            ("Edit5", "TEdit", 824, 112, 40, 29, False, True, None,
             {"text": None, "max-length": "3", "lcl-number-only": "True", "xalign": "0.5",
              "lcl-tab-order": "12"}, {"changed": "Edit5Change"}),

            ("Label1", "TLabel", 549, 200, None, None, False, True, "00:00:00",
             {"lcl-font": "Sans Bold 48px", "lcl-color": TITLE}, {}),
            ("Label2", "TLabel", None, 60, None, None, True, False, "00:00",
             {"lcl-font": "Sans Bold 19px", "lcl-color": RED, "lcl-anchor-right": "1008"}, {}),
            ("Label3", "TLabel", 549, 120, None, None, True, True, "Смена:",
             {"lcl-font": "Sans Bold 13px", "lcl-color": None}, {}),
            ("Label4", "TLabel", 656, 120, None, None, True, True, "Поток:",
             {"lcl-font": "Sans Bold 13px", "lcl-color": None}, {}),
            ("Label5", "TLabel", 549, 320, None, None, True, True, "Класс:",
             {"lcl-font": "Sans Bold 13px", "lcl-color": None}, {}),
            ("Label6", "TLabel", 549, 352, None, None, True, True,
             "Фамилия и Имя\nотвечающего обучающегося:",
             {"lcl-font": "Sans Bold 13px", "lcl-color": None}, {}),
            ("Label7", "TLabel", 549, 80, None, None, True, False,
             "Тестовая запись длится 10 секунд. Говорите...",
             {"lcl-font": "Sans Bold 13px", "lcl-color": RED}, {}),
            ("Label8", "TLabel", 549, 711, None, None, True, True, "1.23.1.31",
             {"lcl-font": None, "lcl-color": GREY}, {}),
            ("Label9", "TLabel", 608, 608, None, None, True, True, "Время начала ответа:",
             {"lcl-font": "Sans 16px", "lcl-color": GREEN}, {}),
            ("Label10", "TLabel", 608, 632, None, None, True, True, "Время окончания ответа:",
             {"lcl-font": "Sans 16px", "lcl-color": RED}, {}),
            ("Label11", "TLabel", 608, 659, None, None, True, True, "Длительность ответа:",
             {"lcl-font": "Sans 16px", "lcl-color": TITLE}, {}),
            ("Label12", "TLabel", 768, 530, None, None, False, True, "00:00",
             {"lcl-font": "Sans Bold 32px", "lcl-color": GREEN}, {}),
            ("Label13", "TLabel", 600, 69, None, None, True, False,
             "Тестовая запись успешно выполнена!",
             {"lcl-font": "Sans Bold 16px", "lcl-color": GREEN}, {}),
            ("Label14", "TLabel", 760, 120, None, None, True, True, "Кабинет:",
             {"lcl-font": "Sans Bold 13px", "lcl-color": None}, {}),
            ("Label15", "TLabel", 549, 512, None, None, False, True, "100%",
             {"lcl-font": None, "lcl-color": None}, {}),
            ("Label16", "TLabel", 549, 264, None, None, False, True, "Адрес =",
             {"lcl-font": "Sans 13px", "lcl-color": None}, {}),

            ("Image1", "TImage", 608, 520, 136, 71, True, True, None,
             {"lcl-picture": "stopwatch.png"}, {}),
            ("Image2", "TImage", 942, 616, 66, 66, True, False, None,
             {"lcl-picture": "ok_hand.png"}, {}),
            ("Image3", "TImage", 549, 65, 32, 32, True, False, None,
             {"lcl-picture": "tick.png"}, {}),

            ("Memo1", "TMemo", 16, 8, 520, 720, True, True, None,
             {"lcl-lines": "Memo1", "lcl-tab-order": "0"}, {}),

            ("ProgressBar1", "TProgressBar", 760, 224, 248, 20, True, False, None,
             {"lcl-style": "pbstMarquee", "lcl-position": "0", "lcl-vertical": None,
              "lcl-anchor-left-to": "Label1", "lcl-anchor-spacing": "21",
              "lcl-tab-order": "13"}, {}),
            ("ProgressBar2", "TProgressBar", 549, 64, 395, 20, True, False, None,
             {"lcl-style": "pbstMarquee", "lcl-position": "0", "lcl-vertical": None,
              "lcl-tab-order": "4"}, {}),
            ("ProgressBar3", "TProgressBar", 549, 536, 46, 146, True, True, None,
             {"lcl-style": "pbstNormal", "lcl-position": "100", "lcl-vertical": "True",
              "lcl-tab-order": "11"}, {}),

            ("Shape1", "TShape", 549, 104, 459, 3, True, True, None, {"lcl-color": TITLE}, {}),
            ("Shape2", "TShape", 549, 296, 459, 3, True, True, None, {"lcl-color": TITLE}, {}),
            ("Shape4", "TShape", 549, 504, 459, 3, True, True, None, {"lcl-color": TITLE}, {}),
            ("Shape3", "TShape", 549, 696, 459, 3, True, True, None, {"lcl-color": TITLE}, {}),
        ],
        # Top-level objects that are not widgets.
        "objects": [
            ("SaveDialog1", "TSaveDialog",
             {"title": "Сохранить запись", "initial-dir": "/home/", "file-name": ""}, {}),
            ("SaveDialog2", "TSaveDialog",
             {"title": "Сохранить отчет", "initial-dir": "/home/", "file-name": ""}, {}),
            ("Timer1", "TTimer", {"enabled": "False", "interval": "1000"},
             {"lcl-timer": "Timer1Timer"}),
            ("Timer2", "TTimer", {"enabled": "False", "interval": "1000"},
             {"lcl-timer": "Timer2Timer"}),
            ("Timer3", "TTimer", {"enabled": "False", "interval": "1000"},
             {"lcl-timer": "Timer3Timer"}),
        ],
    },
    "unit2.ui": {
        "window": ("Form2", {
            "title": "Запись ОРНИ-7",
            "lcl-client-width": "320",
            "lcl-client-height": "240",
            "lcl-border": "bsSingle",
            "lcl-position": "poScreenCenter",
            "lcl-icon": "icon.png",
        }, {"lcl-show": "FormShow", "lcl-hide": "FormHide"}),
        "menu": None,
        "controls": [
            ("Label1", "TLabel", 57, 90, None, None, True, False,
             "Потоковая запись \nне выполнялась...",
             {"lcl-font": "Sans Bold 21px", "lcl-color": RED}, {}),
            ("Image1", "TImage", 16, 16, 64, 64, True, False, None,
             {"lcl-picture": "speaker.png"}, {}),
            ("ProgressBar1", "TProgressBar", 96, 32, 208, 30, True, False, None,
             {"lcl-style": "pbstMarquee", "lcl-anchor-left-to": "Image1",
              "lcl-anchor-spacing": "16", "lcl-tab-order": "0"}, {}),
            ("BitBtn1", "TBitBtn", 16, 102, 288, 48, False, False, "Прослушать запись",
             dict(HAND, **{"lcl-font": "Sans Bold 13px", "lcl-color": GREEN,
                           "lcl-glyph": "glyph_play.png", "lcl-tab-order": "1"}),
             {"clicked": "BitBtn1Click"}),
            ("BitBtn2", "TBitBtn", 16, 160, 288, 48, False, False, "Остановить воспроизведение",
             dict(HAND, **{"lcl-font": "Sans Bold 13px", "lcl-color": RED,
                           "lcl-glyph": "glyph_stop.png", "lcl-tab-order": "2"}),
             {"clicked": "BitBtn2Click"}),
            ("Label2", "TLabel", 16, 216, None, None, False, False, "Адрес файла",
             {"lcl-font": None, "lcl-color": None}, {}),
        ],
        "objects": [],
    },
}

# Property values GtkBuilder reads as booleans.
TRUE_WORDS = {"true", "yes", "1", "t", "y"}


class Checker:
    def __init__(self, file_name):
        self.file_name = file_name
        self.problems = []

    def fail(self, where, text):
        self.problems.append(f"{self.file_name}: {where}: {text}")

    def expect(self, where, what, got, want):
        if got != want:
            self.fail(where, f"{what} is {got!r}, expected {want!r}")


def props(obj):
    return {p.get("name"): (p.text or "") for p in obj.findall("property")}


def signals(obj):
    return {s.get("name"): s.get("handler") for s in obj.findall("signal")}


def child_objects(obj):
    """(child element, object element) pairs of the direct children of obj."""
    return [(c, c.find("object")) for c in obj.findall("child") if c.find("object") is not None]


def boolean(value, default):
    if value is None:
        return default
    return value.strip().lower() in TRUE_WORDS


def check_values(ck, name, obj, want_props, want_signals):
    have = props(obj)
    for key, want in want_props.items():
        if want is None:
            # Absent, or the toolkit's default.
            if have.get(key, "") not in ("", "0", "False", "-1"):
                ck.fail(name, f"{key} should be unset, is {have[key]!r}")
        else:
            ck.expect(name, key, have.get(key), want)
    ck.expect(name, "signals", signals(obj), want_signals)


def check_menu(ck, menu_obj, items):
    got = child_objects(menu_obj)
    ck.expect(menu_obj.get("id"), "items", [o.get("id") for _, o in got], [i[0] for i in items])
    for (child, obj), (name, label, enabled, handler, sub) in zip(got, items):
        if obj.get("class") != "TMenuItem":
            ck.fail(name, f"class {obj.get('class')}, expected TMenuItem")
        p = props(obj)
        ck.expect(name, "label", p.get("label"), label)
        ck.expect(name, "enabled", boolean(p.get("sensitive"), True), enabled)
        ck.expect(name, "visible", boolean(p.get("visible"), False), True)
        ck.expect(name, "signals", signals(obj), {"activate": handler} if handler else {})
        sub_children = [c for c in obj.findall("child") if c.get("type") == "submenu"]
        if sub:
            if len(sub_children) != 1:
                ck.fail(name, "needs one submenu child")
                continue
            menu = sub_children[0].find("object")
            ck.expect(name, "submenu class", menu.get("class"), "GtkMenu")
            ck.expect(name, "submenu id", menu.get("id"), f"{name}.Menu")
            check_menu(ck, menu, sub)
        elif sub_children:
            ck.fail(name, "has a submenu it should not have")


def check_file(path, want):
    ck = Checker(os.path.basename(path))
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        ck.fail("file", str(e))
        return ck.problems

    ids = [o.get("id") for o in root.iter("object")]
    for dup in sorted({i for i in ids if ids.count(i) > 1}):
        ck.fail(dup, "id used more than once")

    form_name, form_props, form_signals = want["window"]
    top = {o.get("id"): o for o in root.findall("object")}
    form = top.get(form_name)
    if form is None or form.get("class") != "TForm":
        ck.fail(form_name, "missing top-level TForm")
        return ck.problems
    check_values(ck, form_name, form, form_props, form_signals)
    if boolean(props(form).get("visible"), False):
        ck.fail(form_name, "a window must start hidden")

    # TForm > Box > [menu] + Client
    box_children = child_objects(form)
    if len(box_children) != 1 or box_children[0][1].get("id") != f"{form_name}.Box":
        ck.fail(form_name, f"needs the one child {form_name}.Box")
        return ck.problems
    box = box_children[0][1]
    ck.expect(box.get("id"), "class", box.get("class"), "GtkVBox")
    ck.expect(box.get("id"), "visible", boolean(props(box).get("visible"), False), True)
    in_box = child_objects(box)
    want_ids = ([want["menu"][0]] if want["menu"] else []) + [f"{form_name}.Client"]
    ck.expect(box.get("id"), "children", [o.get("id") for _, o in in_box], want_ids)
    if len(in_box) != len(want_ids):
        return ck.problems

    if want["menu"]:
        child, menu = in_box[0]
        name = menu.get("id")
        ck.expect(name, "class", menu.get("class"), "TMainMenu")
        mp = props(menu)
        ck.expect(name, "visible", boolean(mp.get("visible"), False), True)
        ck.expect(name, "height-request", mp.get("height-request"), "27")
        packing = child.find("packing")
        expand = props(packing).get("expand") if packing is not None else None
        ck.expect(name, "packing expand", boolean(expand, True), False)
        check_menu(ck, menu, want["menu"][1])

    client = in_box[-1][1]
    cname = client.get("id")
    cp = props(client)
    ck.expect(cname, "class", client.get("class"), "GtkFixed")
    ck.expect(cname, "visible", boolean(cp.get("visible"), False), True)
    ck.expect(cname, "width-request", cp.get("width-request"), form_props["lcl-client-width"])
    ck.expect(cname, "height-request", cp.get("height-request"), form_props["lcl-client-height"])

    placed = child_objects(client)
    ck.expect(cname, "controls in order", [o.get("id") for _, o in placed],
              [c[0] for c in want["controls"]])
    by_id = {o.get("id"): (c, o) for c, o in placed}
    for name, cls, x, y, w, h, enabled, visible, label, extra, sigs in want["controls"]:
        if name not in by_id:
            continue
        child, obj = by_id[name]
        ck.expect(name, "class", obj.get("class"), cls)
        p = props(obj)
        packing = child.find("packing")
        pk = props(packing) if packing is not None else {}
        if x is None:
            if "x" not in pk:
                ck.fail(name, "needs a packing x")
        else:
            ck.expect(name, "x", pk.get("x"), str(x))
        ck.expect(name, "y", pk.get("y"), str(y))
        ck.expect(name, "width-request", p.get("width-request"), None if w is None else str(w))
        ck.expect(name, "height-request", p.get("height-request"), None if h is None else str(h))
        ck.expect(name, "enabled", boolean(p.get("sensitive"), True), enabled)
        ck.expect(name, "visible", boolean(p.get("visible"), False), visible)
        if label is not None:
            ck.expect(name, "label", p.get("label"), label)
        check_values(ck, name, obj, extra, sigs)

    want_top = {form_name} | {o[0] for o in want["objects"]}
    for extra_id in sorted(set(top) - want_top):
        ck.fail(extra_id, "unexpected top-level object")
    for name, cls, want_props, sigs in want["objects"]:
        obj = top.get(name)
        if obj is None:
            ck.fail(name, "missing top-level object")
            continue
        ck.expect(name, "class", obj.get("class"), cls)
        check_values(ck, name, obj, want_props, sigs)
    return ck.problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    problems = []
    for file_name, want in DESIGNS.items():
        found = check_file(os.path.join(src, file_name), want)
        problems += found
        count = len(want["controls"]) + len(want["objects"]) + 1
        print(f"{file_name}: {count} components checked, {len(found)} problem(s)")
    for line in problems:
        print("  " + line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
