// Pages live behind "#/": the monitor serves its routes beside the files,
// so the page addresses must not collide with them.

import { useEffect, useState } from "preact/hooks";

export function parseHash(hash: string): string[] {
  const h = hash.replace(/^#\/?/, "");
  if (h === "") return [];
  return h.split("/").map((s) => {
    try {
      return decodeURIComponent(s);
    } catch {
      return s;
    }
  });
}

export function href(...parts: (string | number)[]): string {
  return "#/" + parts.map((p) => encodeURIComponent(String(p))).join("/");
}

export function useRoute(): string[] {
  const [route, setRoute] = useState(parseHash(location.hash));
  useEffect(() => {
    const f = () => setRoute(parseHash(location.hash));
    addEventListener("hashchange", f);
    return () => removeEventListener("hashchange", f);
  }, []);
  return route;
}
