using System;
using System.Threading;

namespace Tarsel
{
    /// <summary>
    /// At most maxConnections connections to one address with one token, shared by threads.
    /// </summary>
    /// <remarks>
    /// <see cref="Borrow"/> lends a client (an idle one, a new one, or the first given back
    /// within borrowWaitMilliseconds, else a library TarselException with code 111); disposing
    /// the client gives it back. A connection that broke, that the server closed, or whose
    /// method settings were set is dropped, and the next borrow opens a new one. Thread-safe; a
    /// lent client belongs to the thread that borrowed it until it is disposed.
    /// </remarks>
    public sealed class TarselPool : IDisposable
    {
        // Borrows share the pool; Dispose waits for them, so none uses a freed one.
        private readonly ReaderWriterLockSlim closing = new ReaderWriterLockSlim();
        private IntPtr handle;

        public TarselPool(string address, string token, int maxConnections,
                          int borrowWaitMilliseconds = 5000, int waitSeconds = 15)
        {
            CInterface.Load();
            handle = OpenLoaded(address, token, maxConnections, borrowWaitMilliseconds, waitSeconds);
        }

        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
        private static IntPtr OpenLoaded(string address, string token, int maxConnections,
                                         int borrowWaitMilliseconds, int waitSeconds)
        {
            byte[] a = TarselClient.Utf8(address), t = TarselClient.Utf8(token);
            IntPtr opened;
            CInterface.Check(CInterface.tarsel_pool_open(a, a.Length, t, t.Length, maxConnections,
                                                         borrowWaitMilliseconds, waitSeconds, out opened));
            return opened;
        }

        /// <summary>A lent client; use it in a using block or dispose it to give it back.</summary>
        public TarselClient Borrow()
        {
            IntPtr client;
            closing.EnterReadLock();
            try
            {
                CInterface.Check(CInterface.tarsel_pool_borrow(handle, out client));
            }
            finally
            {
                closing.ExitReadLock();
            }
            return new TarselClient(client);
        }

        /// <summary>Closes the idle connections; lent ones close when given back.</summary>
        public void Dispose()
        {
            closing.EnterWriteLock();
            try
            {
                if (handle != IntPtr.Zero) CInterface.tarsel_pool_close(handle);
                handle = IntPtr.Zero;
            }
            finally
            {
                closing.ExitWriteLock();
            }
        }
    }
}
