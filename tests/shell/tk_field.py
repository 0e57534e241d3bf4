# A Tk form for the paste tests: a button and an entry (the button has the
# focus first when the first argument is "button"); Return sends the line
# and empties the entry. At each change it prints "state " and all it
# holds: the lines sent, each ended by "⏎", then the entry's text.
# Tk reads a paste through a loop that handles the other events meanwhile.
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
(button if sys.argv[1] == 'button' else entry).focus_force()
root.after(300, lambda: print('ready', flush=True))
root.mainloop()
