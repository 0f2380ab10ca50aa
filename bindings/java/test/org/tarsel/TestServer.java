package org.tarsel;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

/**
 * A real tarsel-server (the program TARSEL_SERVER names) with a fresh data directory on a free
 * loopback port, stopped and removed by close().
 */
final class TestServer implements AutoCloseable {
  final String address;
  final String token;
  final Path tokenFile;
  private final Process process;
  private final Path root;

  TestServer(String... serveArgs) throws IOException, InterruptedException {
    String program = System.getenv("TARSEL_SERVER");
    root = Files.createTempDirectory("tarsel-java-");
    Path data = root.resolve("data");
    Process init =
        new ProcessBuilder(program, "init", data.toString())
            .redirectOutput(ProcessBuilder.Redirect.DISCARD)
            .start();
    if (!init.waitFor(120, TimeUnit.SECONDS) || init.exitValue() != 0) {
      throw new IOException("tarsel-server init failed");
    }
    List<String> command = new ArrayList<>(List.of(program, "serve", "--data-dir",
        data.toString(), "--listen", "127.0.0.1:0"));
    command.addAll(List.of(serveArgs));
    process =
        new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.DISCARD).start();
    // The server names its port on standard output once it listens.
    String line =
        new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))
            .readLine();
    Matcher listening = Pattern.compile("listening on (127\\.0\\.0\\.1:\\d+)")
        .matcher(line == null ? "" : line);
    if (!listening.lookingAt()) {
      process.destroyForcibly();
      throw new IOException("tarsel-server did not start: " + line);
    }
    address = listening.group(1);
    tokenFile = data.resolve("app-token");
    token = Files.readString(tokenFile).trim();
  }

  @Override
  public void close() throws IOException {
    process.destroy();
    try {
      if (!process.waitFor(10, TimeUnit.SECONDS)) process.destroyForcibly().waitFor();
    } catch (InterruptedException interrupted) {
      process.destroyForcibly();
      Thread.currentThread().interrupt();
    }
    try (Stream<Path> paths = Files.walk(root)) {
      for (Path path : (Iterable<Path>) paths.sorted(Comparator.reverseOrder())::iterator) {
        Files.delete(path);
      }
    }
  }
}
