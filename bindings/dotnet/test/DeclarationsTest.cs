using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace Tarsel.Tests
{
    /// <summary>
    /// CInterface imports exactly the C functions of tarsel.h, and TarselClient has a method for
    /// each operation: a function added to the header alone fails here.
    /// </summary>
    [TestFixture]
    public class DeclarationsTest
    {
        /// <summary>Each function of TARSEL_HEADER, and whether it is an operation on a client.</summary>
        private static SortedDictionary<string, bool> HeaderFunctions()
        {
            string header = File.ReadAllText(Environment.GetEnvironmentVariable("TARSEL_HEADER"));
            var functions = new SortedDictionary<string, bool>(StringComparer.Ordinal);
            foreach (Match found in Regex.Matches(header, @"TARSEL_CDECL\s+(tarsel_\w+)\(\s*([^,)]*)([,)])"))
            {
                functions[found.Groups[1].Value] =
                    found.Groups[2].Value == "tarsel_client* client" && found.Groups[3].Value == ",";
            }
            return functions;
        }

        [Test]
        public void ImportsMatchTheHeader()
        {
            Type cInterface = typeof(TarselClient).Assembly.GetType("Tarsel.CInterface", true);
            var imports = cInterface.GetMethods(BindingFlags.Static | BindingFlags.Public | BindingFlags.NonPublic)
                .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0 && m.Name.StartsWith("tarsel_", StringComparison.Ordinal))
                .Select(m => m.Name)
                .OrderBy(name => name, StringComparer.Ordinal);
            CollectionAssert.AreEqual(HeaderFunctions().Keys, imports);
        }

        [Test]
        public void ClientHasAMethodForEachOperation()
        {
            var methods = new HashSet<string>(
                typeof(TarselClient).GetMethods().Select(m => m.Name.ToLowerInvariant()));
            var operations = HeaderFunctions().Where(f => f.Value).Select(f => f.Key).ToList();
            Assert.IsNotEmpty(operations, "no operation found in the header");
            var missing = operations
                .Where(name => !methods.Contains(name.Substring("tarsel_".Length).Replace("_", "")))
                .ToList();
            CollectionAssert.IsEmpty(missing);
        }
    }
}
