// Parses every statement of an exported SQL script with an independent
// parser and prints, as JSON, the statements it rejects:
//   [{"index": i, "statement": "<the statement>", "error": "<message>"}]
// "spark sql" goes to the Spark SQL grammar of dt-sql-parser (generated from
// Spark's own ANTLR grammar), "bigquery" and "tsql" to node-sql-parser's
// BigQuery and TransactSQL grammars.
// Usage: node parse_sql.mjs <dialect> <file>
import { readFileSync } from 'node:fs';
import { createRequire, register } from 'node:module';

// dt-sql-parser's build imports folders and files without their suffix.
register('./resolve-folders.mjs', import.meta.url);
const { SparkSQL } = await import('dt-sql-parser');
const nodeSqlParser = createRequire(import.meta.url)('node-sql-parser');

const [dialect, file] = process.argv.slice(2);
const script = readFileSync(file, 'utf8');

// Cuts the script at semicolons outside quotes and comments. Backslashes
// escape inside quotes in Spark SQL and BigQuery, not in T-SQL.
function statements(text, backslashEscapes) {
  const result = [];
  let current = '';
  let quote = null;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quote) {
      current += c;
      if (backslashEscapes && c === '\\' && quote !== '`') {
        current += text[++i] ?? '';
      } else if (c === quote) {
        if (text[i + 1] === quote) {
          current += text[++i];
        } else {
          quote = null;
        }
      }
    } else if (c === '-' && text[i + 1] === '-') {
      while (i < text.length && text[i] !== '\n') ++i;
      current += '\n';
    } else if (c === '\'' || c === '"' || c === '`' || c === '[') {
      quote = c === '[' ? ']' : c;
      current += c;
    } else if (c === ';') {
      if (current.trim().length > 0) result.push(current.trim());
      current = '';
    } else {
      current += c;
    }
  }
  if (current.trim().length > 0) result.push(current.trim());
  return result;
}

const rejected = [];
const parts = statements(script, dialect !== 'tsql');
if (dialect === 'spark sql') {
  const parser = new SparkSQL();
  parts.forEach((sql, index) => {
    const errors = parser.validate(sql);
    if (errors.length > 0) {
      rejected.push({ index, statement: sql, error: errors[0].message });
    }
  });
} else {
  const database = { bigquery: 'BigQuery', tsql: 'TransactSQL' }[dialect];
  if (!database) throw new Error(`no parser for the dialect '${dialect}'`);
  const parser = new nodeSqlParser.Parser();
  parts.forEach((sql, index) => {
    try {
      parser.astify(sql, { database });
    } catch (e) {
      rejected.push({ index, statement: sql, error: String(e.message).slice(0, 300) });
    }
  });
}
process.stdout.write(JSON.stringify({ statements: parts.length, rejected }));
