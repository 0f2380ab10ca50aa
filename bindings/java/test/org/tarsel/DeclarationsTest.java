package org.tarsel;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/**
 * CInterface binds exactly the C functions of tarsel.h, and TarselClient has a method for each
 * operation: a function added to the header alone fails here.
 */
class DeclarationsTest {
  /** Each function of TARSEL_HEADER, and whether it is an operation on a client. */
  static Map<String, Boolean> headerFunctions() throws IOException {
    String header =
        new String(
            Files.readAllBytes(Paths.get(System.getenv("TARSEL_HEADER"))), StandardCharsets.UTF_8);
    Matcher found =
        Pattern.compile("TARSEL_CDECL\\s+(tarsel_\\w+)\\(\\s*([^,)]*)([,)])").matcher(header);
    Map<String, Boolean> functions = new TreeMap<>();
    while (found.find()) {
      functions.put(
          found.group(1), found.group(2).equals("tarsel_client* client") && found.group(3).equals(","));
    }
    return functions;
  }

  @Test
  void nativesMatchTheHeader() throws IOException {
    TreeSet<String> natives = new TreeSet<>();
    for (Method method : CInterface.class.getDeclaredMethods()) {
      if (Modifier.isNative(method.getModifiers())) natives.add(method.getName());
    }
    assertEquals(headerFunctions().keySet(), natives);
  }

  @Test
  void clientHasAMethodForEachOperation() throws IOException {
    TreeSet<String> methods = new TreeSet<>();
    for (Method method : TarselClient.class.getMethods()) {
      methods.add(method.getName().toLowerCase(Locale.ROOT));
    }
    List<String> missing = new ArrayList<>();
    headerFunctions()
        .forEach(
            (name, onClient) -> {
              String method = name.substring("tarsel_".length()).replace("_", "");
              if (onClient && !methods.contains(method)) missing.add(name);
            });
    assertTrue(headerFunctions().containsValue(true), "no operation found in the header");
    assertEquals(List.of(), missing);
  }
}
