// The balances by DuckDB from node: the file read as one column of lines, the
// amounts summed a line as a list cast (no lambda, whose syntax DuckDB releases
// change), the runs numbered where Asz changes and grouped.
//   node duckdb.js DUCKDB_DIR FILE        (DUCKDB_DIR/node_modules holds @duckdb/node-api)
//   node duckdb.js DUCKDB_DIR --version   (the DuckDB and package versions)
const [dir, path] = process.argv.slice(2);
const { DuckDBInstance } = require(dir + '/node_modules/@duckdb/node-api');
(async () => {
  const db = await DuckDBInstance.create(':memory:');
  const c = await db.connect();
  if (path === '--version') {
    const v = (await (await c.runAndReadAll('SELECT version()')).getRows())[0][0];
    const p = require(dir + '/node_modules/@duckdb/node-api/package.json').version;
    console.log(`DuckDB ${v} (@duckdb/node-api ${p})`);
    return;
  }
  const file = path.replace(/'/g, "''");
  await c.run(`CREATE TABLE t AS SELECT f[1]::INTEGER AS asz,
      coalesce(list_sum(f[3:]::BIGINT[]), 0) AS s
    FROM (SELECT string_split(line, ' ') AS f FROM read_csv('${file}',
      columns = {'line': 'VARCHAR'}, delim = '\x01', quote = '', escape = '', header = false,
      auto_detect = false))`);
  await c.run(`COPY (
    WITH g AS (SELECT rowid AS n, asz, s,
                 (lag(asz) OVER (ORDER BY rowid) IS DISTINCT FROM asz)::INTEGER AS b FROM t),
         h AS (SELECT asz, s, sum(b) OVER (ORDER BY n ROWS UNBOUNDED PRECEDING) AS run FROM g)
    SELECT any_value(asz), sum(s) FROM h GROUP BY run ORDER BY run
  ) TO '/dev/stdout' (FORMAT csv, HEADER false, DELIMITER ' ')`);
})().catch(e => { console.error(e.message); process.exit(1); });
