import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import org.tarsel.TarselClient;

/**
 * The Java binding's side of tarsel_bench_bindings: one client on the address given, and for
 * each line of standard input (seconds) the SignData exchanges per second over that long.
 */
public final class SignRate {
  public static void main(String[] args) throws Exception {
    byte[] data = new byte[44];
    java.util.Arrays.fill(data, (byte) 'x');
    BufferedReader in =
        new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    try (TarselClient client = TarselClient.open(args[0], "")) {
      for (String line; (line = in.readLine()) != null; ) {
        double seconds = Double.parseDouble(line.trim());
        long count = 0;
        long start = System.nanoTime();
        long end = start + (long) (seconds * 1e9);
        long now;
        do {
          client.signData(data);
          ++count;
          now = System.nanoTime();
        } while (now < end);
        System.out.println(count / ((now - start) / 1e9));
        System.out.flush();
      }
    }
  }
}
