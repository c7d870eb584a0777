// Tests of the formatting and shaping rules of format.ts: numbers, dates, table
// pages and chart series.

/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";
import stringSource from "../../src/strings/String.cpp?raw";
import { NULL_WORDS, bestSoFar, formatRounded, summaryRows, csvHeader, csvRecords, formatDate, formatFull, guessRole, guessTimeFormat, proposedScore, requestTemplate, triedValues, scoreColumn, scoreNames, sqlIndexOf, formatBytes, formatCell, formatNumber, higherIsBetter, isNumeric, isoDate, pageCount, pageIndex, pageLabel, seriesPoints, sortRows, startOfPage } from "./format";
import { parseHash, href } from "./router";
import { routePath, rolesRecord, spaceRecord } from "./api";
import { answerRows } from "./pages/Deployed";
import { evaluationCount, evaluationsOf, storedEvaluationsOf } from "./pages/Searches";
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
  it("counts a search's own stored evaluations, not every pipeline tagged with its name", () => {
    const reg = scoreNames(false, true);
    // Pipelines tagged "hyperopt-s": two of an earlier, cancelled search of
    // that name (old1, old2) and two of the search that replaced it; its
    // third evaluation's pipeline was cleaned up.
    const rows = [
      ["new2", "hyperopt-s", "2026-01-01 10:05:01", "0.4", "0.6", "0.8", "y", "POP", ""],
      ["new1", "hyperopt-s", "2026-01-01 10:05:00", "0.5", "0.7", "0.9", "y", "POP", ""],
      ["old2", "hyperopt-s", "2026-01-01 10:00:01", "0.1", "0.2", "0.3", "y", "POP", ""],
      ["old1", "hyperopt-s", "2026-01-01 10:00:00", "0.1", "0.2", "0.3", "y", "POP", ""],
    ];
    const stored = [
      { pipeline_name: "new1", evaluation: { score: 0.7, point: [] } },
      { pipeline_name: "new2", evaluation: { score: 0.6, point: [] } },
      { pipeline_name: "gone", evaluation: { score: 0.65, point: [] } },
    ];
    const rmse = storedEvaluationsOf(stored, rows, "rmse", reg);
    expect(rmse.map((e) => e.pipeline)).toEqual(["new1", "new2", "gone"]);
    expect(rmse.map((e) => e.score)).toEqual([0.7, 0.6, 0.65]);
    expect(rmse[2].created).toBe("");
    // A stored loss where higher is better is turned back into the score.
    expect(storedEvaluationsOf([{ pipeline_name: "gone", evaluation: { score: -0.85 } }], rows, "rsquared", reg)[0].score).toBe(0.85);
    expect(storedEvaluationsOf([{ pipeline_name: "gone" }], [], "rmse", reg)[0].score).toBeNull();
    expect(storedEvaluationsOf([], rows, "rmse", reg)).toEqual([]);
    expect([0, 1, 3].map(evaluationCount)).toEqual(["0 evaluations", "1 evaluation", "3 evaluations"]);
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

describe("cells of data in full", () => {
  it.each([
    [31.95376472, "31.95376472"],
    [0.1 + 0.2, "0.30000000000000004"],
    [1e21, "1e+21"],
    [NaN, "NaN"],
    ["31.95376472", "31.95376472"],
    [null, ""],
  ] as const)("%s is shown as %s", (v, out) => {
    expect(formatFull(v)).toBe(out);
  });
  it("writes seconds since 1970 as the pages show dates", () => {
    expect(formatDate(983786400)).toBe("2001-03-05 10:00:00");
    expect(formatDate(983786400.25)).toBe("2001-03-05 10:00:00.250");
    expect(formatDate(NaN)).toBe("");
  });
});

describe("column summaries", () => {
  it.each([
    ["2.612e+04", "≈26,120"],
    ["1.235e+05", "≈123,500"],
    ["-1.5e+04", "≈-15,000"],
    ["1.235e+20", "≈1.235e+20"],
    ["1e-05", "≈1e-05"],
    ["1500", "1500"],
    ["0.25", "0.25"],
    ["NaN", "NaN"],
    ["+Inf", "+Inf"],
    ["3.5 days", "3.5 days"],
    ["2001-03-05 10:00:00", "2001-03-05 10:00:00"],
  ])("%s is shown as %s", (sent, shown) => {
    expect(formatRounded(sent)).toBe(shown);
  });
  it("shows the exact number of rows where the page knows it", () => {
    const sent = [
      ["Total number of distinct categories", "12"],
      ["Total number of non-NULL entries", "2.611e+04"],
      ["Total number of entries", "2.612e+04"],
    ];
    expect(summaryRows(sent, 26115)).toEqual([
      ["Total number of distinct categories", "12"],
      ["Total number of non-NULL entries", "≈26,110"],
      ["Total number of entries", "26,115"],
    ]);
    expect(summaryRows(sent)[2]).toEqual(["Total number of entries", "≈26,120"]);
  });
});

describe("roles guessed for an uploaded CSV file", () => {
  it("reads the first records with quoted fields and line ends of both kinds", () => {
    expect(csvRecords('a,b\r\n1,"x, ""y"""\n\n2,z', 10)).toEqual([["a", "b"], ["1", 'x, "y"'], ["2", "z"]]);
    expect(csvRecords("a\n1\n2\n3\n", 2)).toEqual([["a"], ["1"]]);
  });
  it.each([
    ["id", ["1", "2", "3"], "join_key"],
    ["customer_id", ["a7", "b9"], "join_key"],
    ["userId", ["u1"], "join_key"],
    ["width", ["1", "2.5", "-3e2"], "numerical"],
    ["when", ["2001-03-05 10:00:00", "2001-03-06 11:00:00"], "time_stamp"],
    ["day", ["2001-03-05", ""], "time_stamp"],
    ["colour", ["red", "blue", "red", "red"], "categorical"],
    ["note", ["a long remark about the row", "another remark that is longer than thirty letters"], "text"],
    ["code", ["x1", "x2", "x3", "x4", "x5"], "unused_string"],
    ["empty", ["", " "], "unused_string"],
    // A date is no number, a number no date.
    ["mixed", ["2021-01-05", "7"], "categorical"],
    // Missing values as the engine reads them are no values.
    ["pressure", ["1012.5", "NA", "1011.9", " NA ", "1013"], "numerical"],
    ["wind_gust", ["NA", "NA", "12.3", "nan", "NaN", "NULL", "none", "None", ""], "numerical"],
    ["observed", ["2001-03-05 10:00:00", "NA", "2001-03-06 11:00:00"], "time_stamp"],
    ["station", ["north", "NA", "north", "south", "NA", "NA"], "categorical"],
    ["nothing", ["NA", "NULL", ""], "unused_string"],
    // Other words are values.
    ["flag", ["1", "n/a", "2", "1", "n/a", "2"], "categorical"],
  ] as const)("%s with %j is %s", (name, values, role) => {
    expect(guessRole(name, [...values])).toBe(role);
  });
  it("takes the engine's words for a missing value", () => {
    // The engine's one list: the comparisons in strings::String::parse_null.
    const source: string = stringSource;
    const body = source.slice(source.indexOf("String::parse_null"), source.indexOf("return String();", source.indexOf("String::parse_null")));
    const words = [...body.matchAll(/str == "([^"]*)"/g)].map((m) => m[1]);
    expect(body).toContain("str.empty()");
    expect([...NULL_WORDS].sort()).toEqual(["", ...words].sort());
  });
  it.each([
    [["2001-03-05 10:00:00"], "%Y-%m-%d %H:%M:%S"],
    [["2001-03-05T10:00:00Z", "2001-03-05T10:00:00+01:00"], "%Y-%m-%dT%H:%M:%S%z"],
    [["2001-03-05T10:00:00"], "%Y-%m-%dT%H:%M:%S"],
    [["2001-03-05"], "%Y-%m-%d"],
    [["05.03.2001"], "%d.%m.%Y"],
    [["2001-03-05", "2001-03-05 10:00:00"], ""],
    [[], ""],
  ] as const)("%j is written in %j", (values, format) => {
    expect(guessTimeFormat([...values])).toBe(format);
  });
});

describe("the template of a request to a deployed pipeline", () => {
  it("holds every column but the targets, with join keys that match and earlier peripheral time stamps", () => {
    const t = JSON.parse(
      requestTemplate({
        population: { name: "population", join_key: ["id"], time_stamp: ["ts"], numerical: ["x"], categorical: ["c"], target: ["y"], text: [] },
        peripheral: [{ name: "peripheral", join_key: ["id"], time_stamp: ["ts"], numerical: ["x", "z"], target: ["y"] }],
      }),
    );
    expect(t).toEqual({
      population: { id: ["1"], ts: ["2001-03-05 10:00:00"], c: ["a"], x: [1.5] },
      peripheral: [{ id: ["1"], ts: ["2001-03-04 10:00:00"], x: [1.5], z: [1.5] }],
    });
  });
  it("is valid JSON without peripheral tables", () => {
    expect(JSON.parse(requestTemplate({ population: { numerical: ["x"] }, peripheral: [] }))).toEqual({ population: { x: [1.5] }, peripheral: [] });
  });
});

describe("what a search tried and how it scored", () => {
  const one = { feature_learners_: [{ num_features_: [2, 8] }] };
  const two = { feature_learners_: [{ num_features_: [2, 8], shrinkage_: [0, 0.3] }], predictors_: [{ max_depth_: [2, 6] }] };
  it.each([
    [one, [{ name: "F0NumFeatures", value: 4.6, kind: "discrete" }], ["num_features_ = 5"]],
    [two, [{ name: "F0Shrinkage", value: 0.125, kind: "numeric" }, { name: "P0MaxDepth", value: 3, kind: "discrete" }], ["feature learner 1 shrinkage_ = 0.125", "predictor 1 max_depth_ = 3"]],
    [null, [{ name: "F0NumFeatures", value: 21 }], ["F0NumFeatures = 21"]],
  ] as const)("space %j, point %j", (space, point, out) => {
    expect(triedValues(space as never, [...point])).toEqual(out);
  });
  it("proposes the pipeline's own kind of score", () => {
    expect(proposedScore(true)).toBe("auc");
    expect(proposedScore(false)).toBe("rmse");
  });
});
