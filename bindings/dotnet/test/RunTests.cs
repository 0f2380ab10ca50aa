// Runs the tests of this assembly with NUnit's console runner, from
// Debian's libnunit-cil-dev; the exit code is the number of failures.
using System.Reflection;

namespace Tarsel.Tests
{
    public static class RunTests
    {
        public static int Main(string[] args)
        {
            string[] runnerArgs = new string[args.Length + 2];
            runnerArgs[0] = Assembly.GetExecutingAssembly().Location;
            runnerArgs[1] = "-nologo";
            args.CopyTo(runnerArgs, 2);
            return NUnit.ConsoleRunner.Runner.Main(runnerArgs);
        }
    }
}
