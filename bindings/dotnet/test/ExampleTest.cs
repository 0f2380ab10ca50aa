using System;
using System.IO;
using NUnit.Framework;

namespace Tarsel.Tests
{
    /// <summary>examples/dotnet/SignAndVerify.cs runs as docs/bindings.md shows it.</summary>
    [TestFixture]
    public class ExampleTest
    {
        [Test]
        public void TheExampleSignsVerifiesAndPools()
        {
            using (var server = new TestServer())
            {
                TextWriter console = Console.Out;
                var output = new StringWriter();
                Console.SetOut(output);
                int status;
                try
                {
                    status = SignAndVerify.Main(new[] { server.Address, server.TokenFile });
                }
                finally
                {
                    Console.SetOut(console);
                }
                Assert.AreEqual(0, status);
                StringAssert.Contains("signed and verified: ", output.ToString());
                StringAssert.Contains("a changed text: code ", output.ToString());
                StringAssert.Contains("4 signatures through a pool of 2", output.ToString());
            }
        }
    }
}
