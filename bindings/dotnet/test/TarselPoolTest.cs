using System;
using System.Collections.Concurrent;
using System.Diagnostics;
using System.Linq;
using System.Text;
using System.Threading;
using NUnit.Framework;

namespace Tarsel.Tests
{
    /// <summary>Lending, its bound, connections the server closed, and threads.</summary>
    [TestFixture]
    public class TarselPoolTest : ServerTest
    {
        [Test]
        public void ADisposedClientGoesBackAndABorrowPastTheBoundFails()
        {
            using (var pool = new TarselPool(server.Address, server.Token, 1, 300))
            {
                using (TarselClient client = pool.Borrow())
                {
                    client.SignData("first");
                    var started = Stopwatch.StartNew();
                    var exhausted = Assert.Throws<TarselException>(() => pool.Borrow());
                    Assert.GreaterOrEqual(started.ElapsedMilliseconds, 250);
                    Assert.AreEqual(111, exhausted.Code);
                    StringAssert.Contains("no connection of the pool came free", exhausted.Text);
                }
                // Given back by the Dispose above, so lent again.
                using (TarselClient client = pool.Borrow())
                {
                    client.SignData("second");
                }
            }
        }

        [Test]
        public void AConnectionTheServerClosedIsReplaced()
        {
            using (var idle = new TestServer("--idle-timeout", "1"))
            using (var pool = new TarselPool(idle.Address, idle.Token, 1))
            {
                using (TarselClient client = pool.Borrow()) client.SignData("before");
                Thread.Sleep(2500); // the server drops a connection idle for a second
                using (TarselClient client = pool.Borrow()) client.SignData("after");
            }
        }

        [Test]
        public void EightThreadsShareThreeConnections()
        {
            string certificate;
            using (TarselClient client = TarselClient.Open(server.Address, server.Token))
            {
                certificate = client.GetServerCertificate(1);
            }
            int lent = 0, most = 0;
            var failures = new ConcurrentQueue<Exception>();
            using (var pool = new TarselPool(server.Address, server.Token, 3, 10000))
            {
                var threads = Enumerable.Range(0, 8).Select(number => new Thread(() =>
                {
                    for (int round = 0; round < 20; ++round)
                    {
                        try
                        {
                            using (TarselClient client = pool.Borrow())
                            {
                                int now = Interlocked.Increment(ref lent);
                                for (int seen = most; now > seen; seen = most)
                                {
                                    if (Interlocked.CompareExchange(ref most, now, seen) == seen) break;
                                }
                                byte[] data = Encoding.UTF8.GetBytes("thread " + number + " round " + round);
                                client.VerifySignedData(certificate, data, client.SignData(data));
                                Interlocked.Decrement(ref lent);
                            }
                        }
                        catch (Exception failure)
                        {
                            failures.Enqueue(failure);
                        }
                    }
                })).ToList();
                threads.ForEach(thread => thread.Start());
                foreach (Thread thread in threads) Assert.IsTrue(thread.Join(120000));
            }
            Assert.IsEmpty(failures.ToArray(), string.Join("\n", failures.Select(f => f.Message)));
            Assert.That(most, Is.InRange(2, 3));
        }
    }
}
