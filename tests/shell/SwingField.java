// A Swing form for the paste tests, as tk_field.py: a button and a text
// field (the button has the focus first when the first argument is
// "button"), in a frame titled by the second argument; Return sends the line
// and empties the field. At each change it prints "state " and all it holds:
// the lines sent, each ended by "⏎", then the field's text.
//
// Swing is busy the way it is for its users: a line "busy" on its standard
// input blocks its event thread (it prints "blocked" once it is) until a line
// "cont", while its toolkit thread goes on draining the X connection. It
// reads a paste when its event thread handles the stroke, through the
// toolkit's own X connection, with a fresh server time.
import java.awt.BorderLayout;
import java.io.BufferedReader;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.CountDownLatch;
import javax.swing.JButton;
import javax.swing.JFrame;
import javax.swing.JTextField;
import javax.swing.SwingUtilities;
import javax.swing.Timer;
import javax.swing.event.DocumentEvent;
import javax.swing.event.DocumentListener;

public class SwingField {
    private static final PrintStream out =
        new PrintStream(new FileOutputStream(FileDescriptor.out), true, StandardCharsets.UTF_8);
    private static final StringBuilder sent = new StringBuilder();
    private static JTextField field;
    private static volatile CountDownLatch blocked;

    private static void say(String line) {
        synchronized (out) {
            out.println(line);
            out.flush();
        }
    }

    private static void show() {
        say("state " + sent + field.getText());
    }

    public static void main(String[] args) throws Exception {
        final boolean buttonFirst = args.length > 0 && args[0].equals("button");
        final String name = args.length > 1 ? args[1] : "hedef";
        SwingUtilities.invokeAndWait(() -> {
            JFrame frame = new JFrame(name);
            JButton button = new JButton("Tamam");
            field = new JTextField(40);
            frame.getContentPane().add(button, BorderLayout.NORTH);
            frame.getContentPane().add(field, BorderLayout.SOUTH);
            field.getDocument().addDocumentListener(new DocumentListener() {
                public void insertUpdate(DocumentEvent e) { show(); }
                public void removeUpdate(DocumentEvent e) { show(); }
                public void changedUpdate(DocumentEvent e) {}
            });
            field.addActionListener(e -> {
                sent.append(field.getText()).append('⏎');
                if (field.getText().isEmpty())
                    show();
                else
                    field.setText("");
            });
            frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
            frame.pack();
            frame.setLocation(100, 100);
            frame.setVisible(true);
            (buttonFirst ? (java.awt.Component) button : field).requestFocusInWindow();
            Timer ready = new Timer(300, e -> say("ready"));
            ready.setRepeats(false);
            ready.start();
        });
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line; (line = in.readLine()) != null;) {
            if (line.equals("busy") && blocked == null) {
                final CountDownLatch latch = new CountDownLatch(1);
                blocked = latch;
                SwingUtilities.invokeLater(() -> {
                    say("blocked");
                    try {
                        latch.await();
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                });
            } else if (line.equals("cont") && blocked != null) {
                blocked.countDown();
                blocked = null;
            }
        }
        System.exit(0);
    }
}
