package org.tarsel;

import com.sun.jna.Pointer;
import com.sun.jna.ptr.PointerByReference;
import java.util.concurrent.locks.ReadWriteLock;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * At most maxConnections connections to one address with one token, shared by threads.
 *
 * <p>{@link #borrow} lends a client (an idle one, a new one, or the first given back within
 * borrowWaitMillis, else a library TarselException with code 111); closing the client gives it
 * back. A connection that broke, that the server closed, or whose method settings were set is
 * dropped, and the next borrow opens a new one. Thread-safe; a lent client belongs to the thread
 * that borrowed it until it is closed.
 */
public final class TarselPool implements AutoCloseable {
  // Borrows share the pool; close waits for them, so none uses a freed one.
  private final ReadWriteLock closing = new ReentrantReadWriteLock();
  private Pointer handle;

  public TarselPool(String address, String token, int maxConnections) {
    this(address, token, maxConnections, 5000, 15);
  }

  public TarselPool(
      String address, String token, int maxConnections, int borrowWaitMillis, int waitSeconds) {
    byte[] addressBytes = TarselClient.utf8(address);
    byte[] tokenBytes = TarselClient.utf8(token);
    PointerByReference pool = new PointerByReference();
    CInterface.check(
        CInterface.tarsel_pool_open(
            addressBytes, addressBytes.length, tokenBytes, tokenBytes.length, maxConnections,
            borrowWaitMillis, waitSeconds, pool));
    handle = pool.getValue();
  }

  /** A lent client; use it in try-with-resources or close it to give it back. */
  public TarselClient borrow() {
    PointerByReference client = new PointerByReference();
    closing.readLock().lock();
    try {
      CInterface.check(CInterface.tarsel_pool_borrow(handle, client));
    } finally {
      closing.readLock().unlock();
    }
    return new TarselClient(client.getValue());
  }

  /** Closes the idle connections; lent ones close when given back. */
  @Override
  public void close() {
    closing.writeLock().lock();
    try {
      if (handle != null) CInterface.tarsel_pool_close(handle);
      handle = null;
    } finally {
      closing.writeLock().unlock();
    }
  }
}
