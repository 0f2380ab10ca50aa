import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.tarsel.TarselClient;
import org.tarsel.TarselException;
import org.tarsel.TarselPool;

/**
 * SignAndVerify: the Java binding as an application uses it. Signs a text, verifies the
 * signature with the server's signing certificate, shows how a refusal reads, then signs from
 * several threads through a pool.
 *
 * <pre>
 * TARSEL_LIBRARY=/path/to/libtarsel.so java -cp /usr/share/java/jna.jar:tarsel.jar:. \
 *     SignAndVerify HOST:PORT TOKEN_FILE [TEXT]
 * </pre>
 */
public final class SignAndVerify {
  public static void main(String[] args) throws Exception {
    String address = args[0];
    String token = Files.readString(Path.of(args[1])).trim();
    String text = args.length > 2 ? args[2] : "text to sign";
    byte[] data = text.getBytes(StandardCharsets.UTF_8);

    try (TarselClient client = TarselClient.open(address, token)) {
      String certificate = client.getServerCertificate(1);
      String signature = client.signData(data);
      client.verifySignedData(certificate, data, signature);
      System.out.println("signed and verified: " + signature.substring(0, 16) + "...");
      try {
        client.verifySignedData(certificate, (text + " changed").getBytes(StandardCharsets.UTF_8),
            signature);
      } catch (TarselException refused) {
        System.out.println("a changed text: code " + refused.getCode() + ", " + refused.getText());
      }
    }

    try (TarselPool pool = new TarselPool(address, token, 2)) {
      List<Thread> threads = new ArrayList<>();
      for (int n = 0; n < 4; ++n) {
        String numbered = text + " " + n;
        threads.add(new Thread(() -> {
          try (TarselClient lent = pool.borrow()) {
            lent.signData(numbered);
          }
        }));
      }
      for (Thread thread : threads) thread.start();
      for (Thread thread : threads) thread.join();
    }
    System.out.println("4 signatures through a pool of 2");
  }
}
