// A stand-in for the game: its behaviour comes from its --qm-* arguments and
// from the control file "qm-fake-game.txt" in its working folder (see
// FakeOps). Versions written by "version=" go under the working folder.
import java.nio.file.*;

public final class FakeGame {
    public static void main(String[] args) throws Exception {
        Path here = Paths.get("").toAbsolutePath();
        new FakeOps(args, here).run(here.resolve("qm-fake-game.txt"));
    }
}
