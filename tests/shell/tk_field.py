# A Tk form for the paste tests: a button and an entry (the button has the
# focus first when the first argument is "button"); Return sends the line
# and empties the entry. At each change it prints "state " and all it
# holds: the lines sent, each ended by "⏎", then the entry's text.
# Tk reads a paste through a loop that handles the other events meanwhile.
# A third argument changes the form:
#   two-windows    a second top-level window, named after the first with
#                  "-2", holds an entry of its own (its own Return and
#                  lines); it prints "state2 " and what that one holds
#   unread-socket  the program also holds a socket with a byte on it that
#                  it never reads, as programs with an idle connection do
import socket
import sys
import tkinter as tk

name = sys.argv[2]
root = tk.Tk(baseName=name, className=name.capitalize())
sent = ['']
text = tk.StringVar()
button = tk.Button(root, text='Tamam')
button.pack()
entry = tk.Entry(root, width=40, textvariable=text)
entry.pack()


def show(*_):
    print('state ' + sent[0] + text.get(), flush=True)


def send(_):
    sent[0] += text.get() + '⏎'
    if text.get():
        text.set('')
    else:
        show()
    return 'break'


text.trace_add('write', show)
entry.bind('<Return>', send)
option = sys.argv[3] if len(sys.argv) > 3 else ''
if option == 'two-windows':
    second = tk.Toplevel(root, name=name + '-2')
    second.geometry('+400+0')
    sent2 = ['']
    text2 = tk.StringVar()
    entry2 = tk.Entry(second, width=40, textvariable=text2)
    entry2.pack()

    def show2(*_):
        print('state2 ' + sent2[0] + text2.get(), flush=True)

    def send2(_):
        sent2[0] += text2.get() + '⏎'
        if text2.get():
            text2.set('')
        else:
            show2()
        return 'break'

    text2.trace_add('write', show2)
    entry2.bind('<Return>', send2)
    # Where the focus goes when that window gets it.
    second.bind('<FocusIn>', lambda event: entry2.focus_set() if event.widget is second else None)
elif option == 'unread-socket':
    idle = socket.socketpair()
    idle[0].send(b'x')
(button if sys.argv[1] == 'button' else entry).focus_force()
root.after(300, lambda: print('ready', flush=True))
root.mainloop()
