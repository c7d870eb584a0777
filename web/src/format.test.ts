import { describe, expect, it } from "vitest";
import { bestSoFar, csvHeader, scoreColumn, scoreNames, sqlIndexOf, formatBytes, formatCell, formatNumber, higherIsBetter, isNumeric, isoDate, pageCount, pageIndex, pageLabel, seriesPoints, sortRows, startOfPage } from "./format";
import { parseHash, href } from "./router";
import { routePath, rolesRecord, spaceRecord } from "./api";
import { answerRows } from "./pages/Deployed";
import { evaluationsOf } from "./pages/Searches";
import { lastValue } from "./pages/Projects";

describe("numbers", () => {
  it.each([
    [0, "0"],
    [42, "42"],
    [-7, "-7"],
    [1234567, "1234567"],
    [0.123456, "0.1235"],
    [3.14159, "3.142"],
    [12345.678, "12345.68"],
    [0.00001234, "1.234e-5"],
    [1e20, "1.000e+20"],
    [NaN, "NaN"],
    [Infinity, "∞"],
    [-Infinity, "−∞"],
  ])("%s is shown as %s", (v, text) => {
    expect(formatNumber(v)).toBe(text);
  });

  it("reads numeric texts as numbers but leaves dates and codes as text", () => {
    expect(isNumeric("12.5")).toBe(true);
    expect(isNumeric(" -3e2 ")).toBe(true);
    expect(isNumeric("2021-01-05")).toBe(false);
    expect(isNumeric("1,5")).toBe(false);
    expect(isNumeric("")).toBe(false);
    expect(formatCell("0.333333333")).toBe("0.3333");
    expect(formatCell("2021-01-05")).toBe("2021-01-05");
    expect(formatCell(null)).toBe("");
  });

  it("keeps a text that looks like markup as the same text", () => {
    expect(formatCell("<img src=x onerror=alert(1)>")).toBe("<img src=x onerror=alert(1)>");
  });

  it("writes dates in ISO form and sizes in binary units", () => {
    expect(isoDate(0)).toBe("1970-01-01T00:00:00Z");
    expect(isoDate("2024-03-01T10:20:30.5Z")).toBe("2024-03-01T10:20:30.500Z");
    expect(isoDate("not a date")).toBe("not a date");
    expect(formatBytes(512)).toBe("512 B");
    expect(formatBytes(1536)).toBe("1.5 KiB");
  });
});

describe("paging", () => {
  const s = { start: 20, length: 10, total: 95 };
  it("counts pages and keeps a jump inside the table", () => {
    expect(pageCount(s)).toBe(10);
    expect(pageIndex(s)).toBe(2);
    expect(startOfPage(s, 9)).toBe(90);
    expect(startOfPage(s, 99)).toBe(90);
    expect(startOfPage(s, -3)).toBe(0);
    expect(pageCount({ start: 0, length: 10, total: 0 })).toBe(1);
  });
  it("labels the rows shown", () => {
    expect(pageLabel({ start: 90, length: 10, total: 95 }, 5)).toBe("Rows 91–95 of 95");
    expect(pageLabel({ start: 0, length: 20, total: 1000000 }, 20)).toBe("Rows 1–20 of 1,000,000");
    expect(pageLabel({ start: 0, length: 20, total: 0 }, 0)).toBe("No rows");
  });
});

describe("sorting", () => {
  const rows = [["b", "10"], ["a", "9"], ["c", ""], ["d", "NaN"], ["e", "-1"]];
  it("orders numbers as numbers with empty cells last both ways", () => {
    expect(sortRows(rows, 1, "ascending").map((r) => r[0])).toEqual(["e", "a", "b", "c", "d"]);
    expect(sortRows(rows, 1, "descending").map((r) => r[0])).toEqual(["b", "a", "e", "c", "d"]);
  });
  it("orders texts as texts and keeps equal rows in their order", () => {
    const t = [["x", 1], ["a", 2], ["x", 3]];
    expect(sortRows(t, 0, "ascending").map((r) => r[1])).toEqual([2, 1, 3]);
  });
});

describe("chart data", () => {
  it("takes a series as one list or a list holding one list; gaps stay gaps", () => {
    expect(seriesPoints(["a", "b"], [[1, null]])).toEqual([
      { label: "a", value: 1 },
      { label: "b", value: null },
    ]);
    expect(seriesPoints([0.5, 1.5], [3, "4"])).toEqual([
      { label: "0.5", value: 3 },
      { label: "1.5", value: 4 },
    ]);
  });
  it("follows the best score so far in the score's direction", () => {
    expect(bestSoFar([3, 2, NaN, 4, 1])).toEqual([3, 2, 2, 2, 1]);
    expect(bestSoFar([0.6, 0.7, null, 0.65], true)).toEqual([0.6, 0.7, 0.7, 0.7]);
    expect(bestSoFar([null, 5])).toEqual([null, 5]);
    expect(higherIsBetter("auc")).toBe(true);
    expect(higherIsBetter("rmse")).toBe(false);
  });
  it("takes the newest machine-load reading", () => {
    expect(lastValue({ data: [[1, 2, 37.5]] })).toBe(37.5);
    expect(lastValue({ data: [[]] })).toBe(null);
    expect(lastValue(undefined)).toBe(null);
  });
});

describe("addresses", () => {
  it("encodes every path element so that names cannot change the route", () => {
    expect(routePath("getdataframedata", "my project", "a/b")).toBe("/getdataframedata/my%20project/a%2Fb");
    expect(parseHash(href("p", "a/b", "frame", "x y"))).toEqual(["p", "a/b", "frame", "x y"]);
    expect(parseHash("")).toEqual([]);
    expect(parseHash("#/%E0%A4%A")).toEqual(["%E0%A4%A"]);
  });
});

describe("answers", () => {
  it("shows a prediction answer keyed by target as columns", () => {
    expect(answerRows('{"a":[1,2],"b":[3]}')).toEqual({ columns: ["a", "b"], rows: [[1, 3], [2, null]] });
    expect(answerRows("[[1,2],[3,4]]")).toEqual({ columns: ["#1", "#2"], rows: [[1, 2], [3, 4]] });
    expect(() => answerRows("not json")).toThrow();
  });
  it("reads a search's evaluations from its pipelines' rows by the search's score", () => {
    const reg = scoreNames(false, true);
    const rows = [
      ["b", "hyperopt-s", "2026-01-01 10:00:01", "0.4", "", "0.95", "y", "POP", ""],
      ["a", "hyperopt-s", "2026-01-01 10:00:00", "0.5", "0.7", "0.9", "y", "POP", ""],
    ];
    expect(evaluationsOf(rows, "rmse", reg).map((e) => e.score)).toEqual([0.7, null]);
    expect(evaluationsOf(rows, "rsquared", reg).map((e) => e.score)).toEqual([0.9, 0.95]);
    expect(evaluationsOf(rows, "mae", reg)[1]).toEqual({ pipeline: "b", created: "2026-01-01 10:00:01", score: 0.4 });
    expect(evaluationsOf(rows, "auc", reg).map((e) => e.score)).toEqual([null, null]);
    // With classifiers in the project their three scores come first.
    const both = scoreNames(true, true);
    const mixed = [["a", "hyperopt-s", "2026-01-01 10:00:00", "", "", "", "0.5", "0.7", "0.9", "y", "POP", ""]];
    expect(evaluationsOf(mixed, "rmse", both)[0].score).toBe(0.7);
    expect(scoreColumn("cross_entropy", both)).toBe(2);
    expect(scoreColumn("auc", both)).toBe(1);
    // Newest first as the monitor lists them, ties within a second included.
    const listed = [["c", "", "2026-01-01 10:00:02"], ["b2", "", "2026-01-01 10:00:01"], ["b1", "", "2026-01-01 10:00:01"], ["a", "", "2026-01-01 10:00:00"]];
    expect(evaluationsOf(listed, "rmse", reg).map((e) => e.pipeline)).toEqual(["a", "b1", "b2", "c"]);
  });
  it("finds the SQL step of a feature by its table, whatever the letter case", () => {
    const deps = [{ table_name_: "population__staging_table_1" }, { table_name_: "feature_1_1" }, { table_name_: "features" }];
    expect(sqlIndexOf(deps, "FEATURE_1_1")).toBe(1);
    expect(sqlIndexOf(deps, "feature_9")).toBe(-1);
    expect(sqlIndexOf(null, "feature_1_1")).toBe(-1);
    expect(scoreNames(false, true)).toEqual(["MAE", "RMSE", "R²"]);
    expect(scoreNames(false, false)).toEqual([]);
  });
});

describe("the forms' records", () => {
  it("reads a CSV header with quoted names and stops at the first line end", () => {
    expect(csvHeader('id,"a,b","say ""hi""",z\r\n1,2,3,4\n')).toEqual(["id", "a,b", 'say "hi"', "z"]);
    expect(csvHeader("only\n")).toEqual(["only"]);
    expect(csvHeader("a,,c")).toEqual(["a", "", "c"]);
    expect(csvHeader("")).toEqual([]);
  });
  it("groups the columns by role and leaves out those without one", () => {
    expect(rolesRecord(["id", "x", "y", "note"], ["join_key", "numerical", "target", ""])).toEqual({ join_key: ["id"], numerical: ["x"], target: ["y"] });
    expect(rolesRecord(["a", "b"], ["numerical", "numerical"])).toEqual({ numerical: ["a", "b"] });
  });
  it("puts each range into its element's record, lower bound first", () => {
    expect(
      spaceRecord([
        { element: "feature_learners_", index: 0, key: "num_features_", min: 6, max: 2 },
        { element: "predictors_", index: 1, key: "reg_lambda_", min: 0, max: 1 },
      ]),
    ).toEqual({ feature_learners_: [{ num_features_: [2, 6] }], predictors_: [{}, { reg_lambda_: [0, 1] }] });
  });
});
