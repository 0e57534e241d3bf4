# A GTK form for the paste tests, as tk_field.py: a button and an entry;
# Return sends the line and empties the entry; "state " and all it holds
# at each change. GTK asks for a paste and inserts it when the answer comes.
# With a third argument "two-windows" it is a text editor's instead: the
# entry is a text view, and a second top-level window (its instance named
# after the first with "-2") holds a text view of its own, which prints
# "state2 ". A text view asks for its own rich format first and for text
# once that is refused; Return starts a new line, shown as "⏎".
import sys

import gi

gi.require_version('Gtk', '3.0')
from gi.repository import GLib, Gtk  # noqa: E402

name = sys.argv[2]
GLib.set_prgname(name)
editor = len(sys.argv) > 3 and sys.argv[3] == 'two-windows'
window = Gtk.Window(title=name)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
button = Gtk.Button(label='Tamam')
entry = Gtk.TextView() if editor else Gtk.Entry()
box.pack_start(button, False, False, 0)
box.pack_start(entry, True, True, 0)
window.add(box)
sent = ['']


def lines(view):
    buffer = view.get_buffer()
    return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), False).replace('\n', '⏎')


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


if editor:
    entry.get_buffer().connect('changed', lambda _: print('state ' + lines(entry), flush=True))
    second = Gtk.Window(title=name + '-2')
    second.set_wmclass(name + '-2', name.capitalize())
    second.move(400, 0)
    view2 = Gtk.TextView()
    view2.get_buffer().connect('changed', lambda _: print('state2 ' + lines(view2), flush=True))
    second.add(view2)
    second.set_default_size(300, 100)
    second.show_all()
    window.set_default_size(300, 100)
else:
    entry.connect('changed', show)
    entry.connect('activate', send)
window.connect('destroy', Gtk.main_quit)
window.show_all()
(button if sys.argv[1] == 'button' else entry).grab_focus()
GLib.timeout_add(300, ready)
Gtk.main()
