package org.tarsel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/** examples/java/SignAndVerify.java runs as docs/bindings.md shows it. */
class ExampleTest {
  @Test
  void theExampleSignsVerifiesAndPools() throws Exception {
    try (TestServer server = new TestServer()) {
      Path java = Path.of(System.getProperty("java.home"), "bin", "java");
      Process example =
          new ProcessBuilder(java.toString(), "-cp", System.getProperty("tarsel.test.classpath"),
                  "SignAndVerify", server.address, server.tokenFile.toString())
              .redirectErrorStream(true)
              .start();
      String output = new String(example.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
      assertTrue(example.waitFor(120, TimeUnit.SECONDS));
      assertEquals(0, example.exitValue(), output);
      assertTrue(output.contains("signed and verified: "), output);
      assertTrue(output.contains("a changed text: code "), output);
      assertTrue(output.contains("4 signatures through a pool of 2"), output);
    }
  }
}
