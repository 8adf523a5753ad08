#!/usr/bin/env python3
# A GTK 3 target window for the desktop tests and benchmarks: a line entry "line" and a multi-line
# view "editor", on the X server with the accessibility bridge on. Driven like the tests' Qt target
# window: one JSON command per line on stdin ("focus", "set", "get", "watch", "quit"), one JSON
# answer per line on stdout; "watch" makes the window say unasked when the field's text contains
# the given text, with the time on CLOCK_MONOTONIC in ns.
import json
import os
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def reply(answer):
    sys.stdout.write(json.dumps(answer, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class Target:
    def __init__(self):
        self.window = Gtk.Window(title="Velliper GTK text target")
        self.window.set_default_size(480, 320)
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
        self.line = Gtk.Entry()
        self.line.get_accessible().set_name("line")
        self.editor = Gtk.TextView()
        self.editor.get_accessible().set_name("editor")
        box.pack_start(self.line, False, False, 0)
        box.pack_start(self.editor, True, True, 0)
        self.window.add(box)
        self.window.connect("destroy", Gtk.main_quit)
        self.window.show_all()
        self.window.present()
        self.line.grab_focus()
        self.pending = b""

    def field(self, name):
        return {"line": self.line, "editor": self.editor}.get(name)

    @staticmethod
    def text_of(widget):
        if isinstance(widget, Gtk.Entry):
            return widget.get_text()
        buffer = widget.get_buffer()
        return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)

    def describe(self, widget):
        return {
            "text": self.text_of(widget),
            "focused": widget.has_focus(),
            "active": self.window.is_active(),
        }

    def watch(self, name, widget, expected):
        source = widget if isinstance(widget, Gtk.Entry) else widget.get_buffer()
        handler = []

        def check(*_):
            if expected in self.text_of(widget):
                source.disconnect(handler[0])
                reply({"arrived": name, "ns": time.clock_gettime_ns(time.CLOCK_MONOTONIC)})

        handler.append(source.connect("changed", check))

    def handle(self, command):
        name = command.get("cmd")
        if name == "quit":
            GLib.idle_add(Gtk.main_quit)
            return {"ok": True}
        widget = self.field(command.get("field"))
        if widget is None:
            return {"error": "unknown field"}
        if name == "focus":
            self.window.present()
            widget.grab_focus()
        elif name == "set":
            if isinstance(widget, Gtk.Entry):
                widget.set_text(command.get("text", ""))
            else:
                widget.get_buffer().set_text(command.get("text", ""))
        elif name == "watch":
            self.watch(command.get("field"), widget, command.get("text", ""))
        elif name != "get":
            return {"error": "unknown command"}
        return self.describe(widget)

    def on_input(self, fd, _condition):
        chunk = os.read(fd, 4096)
        if not chunk:
            Gtk.main_quit()
            return False
        self.pending += chunk
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            reply(self.handle(json.loads(line or b"{}")))
        return True


def main():
    target = Target()
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, target.on_input)
    reply({"ready": True, "pid": os.getpid()})
    Gtk.main()


if __name__ == "__main__":
    main()
