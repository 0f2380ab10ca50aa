using NUnit.Framework;

namespace Tarsel.Tests
{
    /// <summary>One real server for all the tests of a fixture, started before the first and
    /// stopped after the last.</summary>
    public abstract class ServerTest
    {
        internal TestServer server;

        [TestFixtureSetUp]
        public void StartServer() { server = new TestServer(); }

        [TestFixtureTearDown]
        public void StopServer() { server.Dispose(); }
    }
}
