// The behaviour of the fake game and the fake loader installer, from
// arguments of the form --qm-OP or --qm-OP=VALUE (other arguments are
// ignored, so real game arguments can stand beside them) and then from the
// lines of a control file ("OP" or "OP=VALUE" per line), run in order:
//
//   to=out|err          later output goes to standard output or error
//   line=TEXT           prints TEXT and a line feed
//   crlf=TEXT           prints TEXT and CR LF
//   raw=TEXT            prints TEXT without a line break
//   long=N              prints a line of N "x"
//   longu=N             prints a line of N "ä" (two bytes each)
//   invalid             prints a line holding bytes that are not UTF-8
//   bytes=N             prints N bytes "e" without a line break
//   lines=N             prints N lines of 99 "l" and a line feed, one write each
//   argv                prints "argv: A" for every argument
//   env=NAME            prints "env: NAME=VALUE" or "env: NAME unset"
//   cwd                 prints "cwd: " and the working folder
//   pid                 prints "pid: " and the process id
//   crash=KIND          prints the game output of a crash of that kind
//   sleep=MS            waits
//   wait-file=PATH      waits until the file exists
//   ignore-term         a hang-up or TERM no longer ends the process
//   version=ID          writes versions/ID/ID.json under the data root
//   write=PATH:TEXT     writes TEXT to a file
//   exit=N              ends at once with code N (the default end is 0)
import java.io.*;
import java.nio.charset.StandardCharsets;
import java.nio.file.*;
import java.util.*;

final class FakeOps {
    private final String[] argv;
    private final Path dataRoot;
    private PrintStream stream = System.out;

    FakeOps(String[] argv, Path dataRoot) {
        this.argv = argv;
        this.dataRoot = dataRoot;
    }

    // Runs the argument ops, then the control file's, then ends with 0.
    void run(Path control) throws Exception {
        List<String> ops = new ArrayList<>();
        for (String a : argv) if (a.startsWith("--qm-")) ops.add(a.substring(5));
        if (control != null && Files.isRegularFile(control))
            for (String l : Files.readAllLines(control, StandardCharsets.UTF_8)) if (!l.isEmpty()) ops.add(l);
        for (String op : ops) apply(op);
        flush();
        Runtime.getRuntime().halt(0);
    }

    private void flush() {
        System.out.flush();
        System.err.flush();
    }

    private void print(byte[] bytes) {
        stream.write(bytes, 0, bytes.length);
        stream.flush();
    }

    private void print(String text) { print(text.getBytes(StandardCharsets.UTF_8)); }

    private void apply(String op) throws Exception {
        int eq = op.indexOf('=');
        String name = eq < 0 ? op : op.substring(0, eq);
        String value = eq < 0 ? "" : op.substring(eq + 1);
        switch (name) {
            case "to" -> stream = value.equals("err") ? System.err : System.out;
            case "line" -> print(value + "\n");
            case "crlf" -> print(value + "\r\n");
            case "raw" -> print(value);
            case "long" -> print("x".repeat(Integer.parseInt(value)) + "\n");
            case "longu" -> print("\u00e4".repeat(Integer.parseInt(value)) + "\n");
            case "invalid" -> print(new byte[] {'b', 'a', 'd', ' ', (byte) 0xff, (byte) 0xfe, (byte) 0xc3, '\n'});
            case "lines" -> {
                byte[] one = ("l".repeat(99) + "\n").getBytes(StandardCharsets.UTF_8);
                for (long left = Long.parseLong(value); left > 0; --left) stream.write(one, 0, one.length);
                stream.flush();
            }
            case "bytes" -> {
                byte[] chunk = new byte[8192];
                Arrays.fill(chunk, (byte) 'e');
                long left = Long.parseLong(value);
                while (left > 0) {
                    int n = (int) Math.min(left, chunk.length);
                    stream.write(chunk, 0, n);
                    left -= n;
                }
                stream.flush();
            }
            case "argv" -> {
                for (String a : argv) print("argv: " + a + "\n");
            }
            case "env" -> {
                String v = System.getenv(value);
                print(v == null ? "env: " + value + " unset\n" : "env: " + value + "=" + v + "\n");
            }
            case "cwd" -> print("cwd: " + Paths.get("").toAbsolutePath() + "\n");
            case "pid" -> print("pid: " + ProcessHandle.current().pid() + "\n");
            case "crash" -> print(crashText(value));
            case "sleep" -> Thread.sleep(Long.parseLong(value));
            case "wait-file" -> {
                while (!Files.exists(Paths.get(value))) Thread.sleep(10);
            }
            case "ignore-term" -> ignoreTerm();
            case "version" -> {
                Path dir = dataRoot.resolve("versions").resolve(value);
                Files.createDirectories(dir);
                Files.writeString(dir.resolve(value + ".json"),
                        "{\"id\":\"" + value + "\",\"type\":\"release\",\"mainClass\":\"FakeGame\"}");
            }
            case "write" -> {
                int colon = value.indexOf(':');
                Files.writeString(Paths.get(value.substring(0, colon)), value.substring(colon + 1));
            }
            case "exit" -> {
                flush();
                Runtime.getRuntime().halt(Integer.parseInt(value));
            }
            default -> throw new IllegalArgumentException("unknown fake op " + op);
        }
    }

    // A JVM cannot ignore TERM or HUP itself: they start its shutdown. A
    // shutdown hook that never returns keeps the process alive (and the other
    // threads running) until it is killed or an "exit" op halts it.
    private void ignoreTerm() {
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            System.out.println("term ignored");
            System.out.flush();
            for (;;) {
                try {
                    Thread.sleep(60_000);
                } catch (InterruptedException e) {
                    // keep waiting
                }
            }
        }));
    }

    // The output a game or its loader prints for each kind of crash.
    static String crashText(String kind) {
        return switch (kind) {
            case "java_too_old" -> "Exception in thread \"main\" java.lang.UnsupportedClassVersionError: "
                    + "net/minecraft/client/main/Main has been compiled by a more recent version of the Java Runtime "
                    + "(class file version 65.0), this version of the Java Runtime only recognizes class file "
                    + "versions up to 52.0\n";
            case "java_too_new" -> "java.lang.ClassCastException: class jdk.internal.loader.ClassLoaders$AppClassLoader "
                    + "cannot be cast to class java.net.URLClassLoader\n";
            case "out_of_memory" -> "Exception in thread \"Render thread\" java.lang.OutOfMemoryError: Java heap space\n";
            case "duplicate_mods" -> "[main/ERROR]: Found duplicate mods: sodium\n";
            case "missing_dependency" -> "Mod examplemod requires any version of fabric-api, which is missing!\n";
            case "incompatible_mods" -> "Incompatible mods found!\n";
            case "mod_conflict" -> "org.spongepowered.asm.mixin.transformer.throwables.MixinApplyError: Mixin apply "
                    + "failed coolmod.mixins.json:MixinTitleScreen\n";
            case "graphics" -> "[Render thread/ERROR]: GLFW error 65542: GLX: No GLX display\n";
            default -> throw new IllegalArgumentException("unknown crash kind " + kind);
        };
    }
}
