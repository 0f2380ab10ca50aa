package org.tarsel;

/**
 * A call that failed: the server refused it, with the server's own code unchanged, or the library
 * failed, with one of its codes 100 to 112 (the RC_ codes of TarselServer_c.h).
 */
public class TarselException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  /** Who failed. */
  public enum Origin {
    SERVER,
    LIBRARY
  }

  private final int code;
  private final Origin origin;
  private final String text;

  public TarselException(int code, Origin origin, String text) {
    super("error " + code + " from the " + origin.name().toLowerCase() + ": " + text);
    this.code = code;
    this.origin = origin;
    this.text = text;
  }

  public int getCode() {
    return code;
  }

  public Origin getOrigin() {
    return origin;
  }

  public boolean isFromServer() {
    return origin == Origin.SERVER;
  }

  /** Why, in the words of whoever failed. */
  public String getText() {
    return text;
  }
}
