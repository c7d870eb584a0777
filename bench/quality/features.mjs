// Hand-written window features of the generated cases, computed by DuckDB:
// what an analyst would write without knowing the planted signals exactly
// (counts, sums and averages over a few windows, per category).
//
//   node features.mjs DATA_DIR
//
// Writes <case>_<train|test>_sql.csv: the population rows with the features.
import { DuckDBInstance } from "@duckdb/node-api";

const dir = process.argv[2];
const csv = (name) => `read_csv_auto('${dir}/${name}.csv', header=true)`;

function windows(table, alias, value, days, cats) {
  const out = [];
  for (const d of days) {
    const w = `${alias}.ts > p.ts - INTERVAL ${d} DAY`;
    out.push(`COUNT(*) FILTER (WHERE ${w}) AS ${table}_count_${d}d`);
    out.push(`COALESCE(SUM(${alias}.${value}) FILTER (WHERE ${w}), 0) AS ${table}_sum_${d}d`);
    out.push(`AVG(${alias}.${value}) FILTER (WHERE ${w}) AS ${table}_avg_${d}d`);
    for (const [col, levels] of cats) {
      for (const l of levels) {
        const c = `${w} AND ${alias}.${col} = '${l}'`;
        out.push(`COUNT(*) FILTER (WHERE ${c}) AS ${table}_count_${col}_${l}_${d}d`);
        out.push(`COALESCE(SUM(${alias}.${value}) FILTER (WHERE ${c}), 0) AS ${table}_sum_${col}_${l}_${d}d`);
      }
    }
  }
  out.push(`COUNT(${alias}.ts) AS ${table}_count_all`);
  out.push(`AVG(${alias}.${value}) AS ${table}_avg_all`);
  out.push(`MAX(${alias}.${value}) AS ${table}_max_all`);
  return out;
}

const queries = {
  star: (part) => `
    SELECT p.*, ${windows("trans", "t", "amount", [7, 30],
                          [["kind", ["a", "b", "c", "d"]]]).join(",\n")}
    FROM ${csv(`star_${part}`)} p
    LEFT JOIN ${csv("star_trans")} t ON t.id = p.id AND t.ts <= p.ts
    GROUP BY ALL`,
  snowflake: (part) => `
    WITH tf AS (
      SELECT p.id, ${windows("trans", "t", "amount", [14, 60],
                             [["channel", ["web", "shop", "phone"]]]).join(",\n")}
      FROM ${csv(`snowflake_${part}`)} p
      LEFT JOIN ${csv("snowflake_trans")} t ON t.id = p.id AND t.ts <= p.ts
      GROUP BY p.id),
    ef AS (
      SELECT p.id,
        COUNT(e.ts) FILTER (WHERE e.ts > p.ts - INTERVAL 14 DAY) AS ev_count_14d,
        COUNT(e.ts) FILTER (WHERE e.ts > p.ts - INTERVAL 14 DAY AND e.z > 0.75) AS ev_count_high_14d,
        AVG(e.z) FILTER (WHERE e.ts > p.ts - INTERVAL 14 DAY) AS ev_avg_z_14d,
        COUNT(e.ts) AS ev_count_all, AVG(e.z) AS ev_avg_z_all, MAX(e.z) AS ev_max_z_all
      FROM ${csv(`snowflake_${part}`)} p
      LEFT JOIN ${csv("snowflake_accounts")} a ON a.id = p.id
      LEFT JOIN ${csv("snowflake_events")} e ON e.aid = a.aid AND e.ts <= p.ts
      GROUP BY p.id)
    SELECT p.*, tf.* EXCLUDE (id), ef.* EXCLUDE (id)
    FROM ${csv(`snowflake_${part}`)} p JOIN tf USING (id) JOIN ef USING (id)`,
  series: (part) => `
    SELECT p.*,
      MAX(s.value) FILTER (WHERE s.ts = p.ts - INTERVAL 1 DAY) AS lag1,
      MAX(s.value) FILTER (WHERE s.ts = p.ts - INTERVAL 2 DAY) AS lag2,
      MAX(s.value) FILTER (WHERE s.ts = p.ts - INTERVAL 7 DAY) AS lag7,
      AVG(s.value) FILTER (WHERE s.ts > p.ts - INTERVAL 8 DAY) AS avg7,
      AVG(s.value) AS avg14, MIN(s.value) AS min14, MAX(s.value) AS max14
    FROM ${csv(`series_${part}`)} p
    LEFT JOIN ${csv("series_all")} s ON s.id = p.id
      AND s.ts <= p.ts - INTERVAL 1 DAY AND s.ts > p.ts - INTERVAL 15 DAY
    GROUP BY ALL`,
};

const instance = await DuckDBInstance.create(":memory:");
const conn = await instance.connect();
for (const [name, query] of Object.entries(queries)) {
  for (const part of ["train", "test"]) {
    const started = performance.now();
    await conn.run(`COPY (${query(part)} ORDER BY id, ts) TO '${dir}/${name}_${part}_sql.csv' (HEADER)`);
    console.log(`${name} ${part}: ${((performance.now() - started) / 1000).toFixed(2)} s`);
  }
}
