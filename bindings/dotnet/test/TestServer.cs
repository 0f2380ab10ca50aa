using System;
using System.Diagnostics;
using System.IO;
using System.Text.RegularExpressions;

namespace Tarsel.Tests
{
    /// <summary>A real tarsel-server (the program TARSEL_SERVER names) with a fresh data
    /// directory on a free loopback port, stopped and removed by Dispose.</summary>
    internal sealed class TestServer : IDisposable
    {
        public readonly string Address;
        public readonly string Token;
        public readonly string TokenFile;
        private readonly Process process;
        private readonly string root;

        public TestServer(params string[] serveArgs)
        {
            string program = Environment.GetEnvironmentVariable("TARSEL_SERVER");
            root = Path.Combine(Path.GetTempPath(), "tarsel-dotnet-" + Guid.NewGuid().ToString("N"));
            string data = Path.Combine(root, "data");
            Directory.CreateDirectory(root);
            using (Process init = Start(program, "init \"" + data + "\"", false))
            {
                init.StandardOutput.ReadToEnd();
                if (!init.WaitForExit(120000) || init.ExitCode != 0) throw new Exception("tarsel-server init failed");
            }
            process = Start(program, "serve --data-dir \"" + data + "\" --listen 127.0.0.1:0 " + string.Join(" ", serveArgs), true);
            // The server names its port on standard output once it listens.
            string line = process.StandardOutput.ReadLine() ?? "";
            Match listening = Regex.Match(line, @"^listening on (127\.0\.0\.1:\d+)");
            if (!listening.Success)
            {
                process.Kill();
                throw new Exception("tarsel-server did not start: " + line);
            }
            Address = listening.Groups[1].Value;
            TokenFile = Path.Combine(data, "app-token");
            Token = File.ReadAllText(TokenFile).Trim();
        }

        private static Process Start(string program, string arguments, bool quietErrors)
        {
            var start = new ProcessStartInfo(program, arguments)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = quietErrors,
            };
            return Process.Start(start);
        }

        public void Dispose()
        {
            if (!process.HasExited) process.Kill();
            process.WaitForExit(10000);
            process.Dispose();
            Directory.Delete(root, true);
        }
    }
}
