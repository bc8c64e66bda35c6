// A stand-in for a Forge or NeoForge installer, run as
// "java -jar FakeInstaller.jar --installClient ROOT": its behaviour comes from
// its --qm-* arguments and from the control file "qm-fake-installer.txt" in
// ROOT (see FakeOps); "version=ID" writes ROOT/versions/ID/ID.json.
import java.nio.file.*;

public final class FakeInstaller {
    public static void main(String[] args) throws Exception {
        Path root = Paths.get("").toAbsolutePath();
        for (int i = 0; i + 1 < args.length; ++i)
            if (args[i].equals("--installClient")) root = Paths.get(args[i + 1]).toAbsolutePath();
        new FakeOps(args, root).run(root.resolve("qm-fake-installer.txt"));
    }
}
