package org.tarsel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.Test;

/** Lending, its bound, connections the server closed, and threads. */
class TarselPoolTest extends ServerTest {
  @Test
  void aClosedClientGoesBackAndABorrowPastTheBoundFails() {
    try (TarselPool pool = new TarselPool(server.address, server.token, 1, 300, 15)) {
      try (TarselClient client = pool.borrow()) {
        client.signData("first");
        long started = System.nanoTime();
        TarselException exhausted = assertThrows(TarselException.class, pool::borrow);
        assertTrue(System.nanoTime() - started >= TimeUnit.MILLISECONDS.toNanos(250));
        assertEquals(111, exhausted.getCode());
        assertTrue(exhausted.getText().contains("no connection of the pool came free"));
      }
      // Given back by the close above, so lent again.
      try (TarselClient client = pool.borrow()) {
        client.signData("second");
      }
    }
  }

  @Test
  void aConnectionTheServerClosedIsReplaced() throws Exception {
    try (TestServer idle = new TestServer("--idle-timeout", "1");
        TarselPool pool = new TarselPool(idle.address, idle.token, 1)) {
      try (TarselClient client = pool.borrow()) {
        client.signData("before");
      }
      Thread.sleep(2500); // the server drops a connection idle for a second
      try (TarselClient client = pool.borrow()) {
        client.signData("after");
      }
    }
  }

  @Test
  void eightThreadsShareThreeConnections() throws Exception {
    String certificate;
    try (TarselClient client = TarselClient.open(server.address, server.token)) {
      certificate = client.getServerCertificate(1);
    }
    AtomicInteger lent = new AtomicInteger();
    AtomicInteger most = new AtomicInteger();
    ConcurrentLinkedQueue<Throwable> failures = new ConcurrentLinkedQueue<>();
    ExecutorService threads = Executors.newFixedThreadPool(8);
    try (TarselPool pool = new TarselPool(server.address, server.token, 3, 10000, 15)) {
      for (int t = 0; t < 8; ++t) {
        final int number = t;
        threads.submit(() -> {
          for (int round = 0; round < 20; ++round) {
            try (TarselClient client = pool.borrow()) {
              most.accumulateAndGet(lent.incrementAndGet(), Math::max);
              byte[] data = ("thread " + number + " round " + round).getBytes();
              client.verifySignedData(certificate, data, client.signData(data));
              lent.decrementAndGet();
            } catch (Throwable failure) {
              failures.add(failure);
            }
          }
        });
      }
      threads.shutdown();
      assertTrue(threads.awaitTermination(120, TimeUnit.SECONDS));
    }
    assertEquals(List.of(), List.copyOf(failures));
    assertTrue(most.get() > 1 && most.get() <= 3, "most lent at once: " + most.get());
  }
}
