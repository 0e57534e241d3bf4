# A GTK form for the paste tests, as tk_field.py: a button and an entry;
# Return sends the line and empties the entry; "state " and all it holds
# at each change. GTK asks for a paste and inserts it when the answer comes.
import sys

import gi

gi.require_version('Gtk', '3.0')
from gi.repository import GLib, Gtk  # noqa: E402

name = sys.argv[2]
GLib.set_prgname(name)
window = Gtk.Window(title=name)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
button = Gtk.Button(label='Tamam')
entry = Gtk.Entry()
box.pack_start(button, False, False, 0)
box.pack_start(entry, False, False, 0)
window.add(box)
sent = ['']


def show(*_):
    print('state ' + sent[0] + entry.get_text(), flush=True)


def send(_):
    sent[0] += entry.get_text() + '⏎'
    if entry.get_text():
        entry.set_text('')
    else:
        show()


def ready():
    print('ready', flush=True)
    return False


entry.connect('changed', show)
entry.connect('activate', send)
window.connect('destroy', Gtk.main_quit)
window.show_all()
(button if sys.argv[1] == 'button' else entry).grab_focus()
GLib.timeout_add(300, ready)
Gtk.main()
