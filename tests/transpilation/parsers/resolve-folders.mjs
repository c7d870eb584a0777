// A module resolution hook: dt-sql-parser's build imports folders and files
// without their ".js", as bundlers allow and node does not. Such an import
// is retried as "<name>.js", then as "<name>/index.js".
export async function resolve(specifier, context, nextResolve) {
  try {
    return await nextResolve(specifier, context);
  } catch (error) {
    const relative = specifier.startsWith('./') || specifier.startsWith('../');
    if (!relative || (error.code !== 'ERR_UNSUPPORTED_DIR_IMPORT' &&
                      error.code !== 'ERR_MODULE_NOT_FOUND')) {
      throw error;
    }
    for (const candidate of [`${specifier}.js`, `${specifier}/index.js`]) {
      try {
        return await nextResolve(candidate, context);
      } catch {
        // the next candidate
      }
    }
    throw error;
  }
}
