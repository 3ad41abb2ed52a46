/*
 * Builds the box's fixed wording from constants in the source, so tests can compare answers word
 * for word. Digests are raw strings picked by date; the newest also passes through a step that
 * turns visible markers into real separator characters. Replies, recognised text and transcripts
 * are templates filled with the caller's question, history count, file name or size. The functions
 * keep no state and can be called in any order. Some dates, citations and case details recur in
 * several texts, so a change to one may need the same change elsewhere.
 */
#include "box_texts.h"

namespace BoxTexts {

namespace {

// Placeholders keep the unusual separators visible in the source.
QString withSeparators(const char *utf8)
{
    // Markers are replaced after the UTF-8 is decoded, so the code works on whole characters. For
    // example, [PMID{TAB}35012345] comes out with one tab between PMID and the digits. No inserted
    // character contains a brace, so the order of the replacements does not matter.
    QString text = QString::fromUtf8(utf8);
    text.replace(QLatin1String("{TAB}"), QStringLiteral("\t"));
    text.replace(QLatin1String("{LF}"), QStringLiteral("\n"));
    text.replace(QLatin1String("{NBSP}"), QString(QChar(0x00A0)));
    text.replace(QLatin1String("{IDSP}"), QString(QChar(0x3000)));
    text.replace(QLatin1String("{US}"), QString(QChar(0x001F)));
    return text;
}

// Citations in this day, in order (the digits as written):
// 38123456, 36789012 (two blanks), 35012345 (tab), 37654321 (line break),
// 34112233 (no-break space), 39876543 (ideographic space),
// 33445566 (information separator U+001F), ３４５６７８９０ (full-width digits
// after an ideographic space), 123456 (six digits), 987654321 (nine digits),
// 38123456 again. Not citations: [PMID:12345678], [pmid 12345678],
// [PMID 12345], [PMID 1234567890], [PMID12345678].
const char *const kDigestNewest = R"TXT(【每日文獻快報】2026-12-15（週二）
今日自 NEJM、Lancet、JAMA、BMJ 與 Nature Medicine 整理 7 篇新文，依科別排列。摘要由機上模型生成，引用前請回原文核對。

一、心臟血管
1. SGLT2 抑制劑用於射出分率保留型心衰竭之長期追蹤（N Engl J Med）
   多中心隨機對照試驗，共 6,263 位受試者，中位追蹤 3.1 年；心血管死亡或心衰竭住院之複合終點下降 18%（HR 0.82，95% CI 0.73–0.92）。[PMID 38123456]
   次族群分析顯示，射出分率 60% 以上者效益一致 [PMID  36789012]。
2. 強化降血壓目標於 75 歲以上長者之安全性（Lancet）
   收縮壓目標 < 130 mmHg 組中風發生率降低 27%，但急性腎損傷增加（RR 1.41）。[PMID{TAB}35012345]
   作者提醒衰弱長者應個別化調整，可對照先前之統合分析 [PMID{LF}37654321]。

二、腫瘤
3. 第三期非小細胞肺癌術前免疫合併化學治療（JAMA Oncology）
   病理完全緩解率 24.0% 對 2.2%；無事件存活 HR 0.58。[PMID{NBSP}34112233]
   與早期第二期試驗結果相符 [PMID{IDSP}39876543]。
4. 糞便免疫化學檢測篩檢間隔延長之成本效益（BMJ）
   每兩年篩檢相較每年篩檢，每增加一個 QALY 之成本低於新台幣 30 萬元。[PMID{US}33445566]
   亞洲族群資料另見 [PMID{IDSP}３４５６７８９０]。

三、感染與重症
5. 敗血性休克早期使用血管加壓素之隨機試驗（Nature Medicine）
   28 天死亡率無顯著差異（31.2% 對 33.5%），但需腎臟替代療法之比例較低。[PMID 123456]
   舊版指引所引之早期研究為 [PMID 987654321]。
6. 社區型肺炎短療程抗生素：5 天對 10 天
   臨床治癒率不劣於長療程，抗藥性菌株檢出率下降；作者並比較了心衰竭共病族群 [PMID 38123456]。

四、研究方法
7. 真實世界資料之目標試驗模擬（target trial emulation）報告指引更新
   建議明確定義時間零點，以避免不朽時間偏差。原文參考文獻表中有數筆格式錯誤（[PMID:12345678]、[pmid 12345678]、[PMID 12345]、[PMID 1234567890]、[PMID12345678]），請讀者以期刊原文為準。

—— 本快報僅供研究參考，不構成醫療建議。)TXT";

// Holds no separator markers, which is why digest() can decode it directly.
const char *const kDigest1214 = R"TXT(【每日文獻快報】2026-12-14（週一）
今日整理 4 篇新文。

1. GLP-1 受體促效劑與阻塞型睡眠呼吸中止症（N Engl J Med）
   呼吸中止低通氣指數平均下降 25.3 次／小時，體重下降 17.8%。[PMID 38765432]
2. 心房顫動導管消融術後停用抗凝血劑（JAMA）
   術後一年無復發者停藥，中風風險未顯著增加（HR 1.09）。[PMID 37001234]
3. 兒童急性中耳炎觀察等待策略之再評估（Pediatrics）
   觀察等待組之抗生素使用減少 62%，併發症無差異。[PMID 36543210]
4. 醫師過勞與病人安全事件之系統性回顧（BMJ）
   過勞與病人安全事件之勝算比為 1.96（95% CI 1.58–2.43）。[PMID 35678901])TXT";

// The second line states the number of entries, here 3, so adding or removing an entry means
// editing that line too.
const char *const kDigest1213 = R"TXT(【每日文獻快報】2026-12-13（週日）
週末精選 3 篇。

1. 早期巴金森氏症之 α-突觸核蛋白皮膚切片檢測（Lancet Neurology）
   敏感度 93%，特異度 96%。[PMID 39012345]
2. 慢性阻塞性肺病急性惡化之嗜酸性球導引類固醇治療（Lancet Respir Med）
   類固醇使用天數減少且治療失敗率不劣。[PMID 34987654]
3. 人工智慧輔助乳房攝影判讀之前瞻性篩檢研究（Lancet Oncology）
   癌症偵測率提高 20%，放射科醫師判讀工作量減少 44%。[PMID 38456789])TXT";

const char *const kDigest1212 = R"TXT(【每日文獻快報】2026-12-12（週六）
今日僅收錄 2 篇。

1. 幽門螺旋桿菌除菌與胃癌預防之長期追蹤（Gastroenterology）
   追蹤 22 年，除菌組胃癌發生率下降 39%。[PMID 33221100]
2. 高敏感度肌鈣蛋白 0/1 小時演算法於急診之實施成效（Circulation）
   急診停留時間中位數縮短 1.6 小時，30 天主要心臟不良事件未增加。[PMID 36112233])TXT";

QString quoted(const QString &question)
{
    // simplified() trims the ends and turns each run of blanks, tabs or line breaks into one
    // space, so the quotation stays on one line inside the reply's sentence.
    QString text = question.simplified();
    // The length is counted in code points, not UTF-16 units, so the cut cannot split a surrogate
    // pair. A question of 40 code points stays whole; one of 41 becomes its first 40 plus the
    // ellipsis.
    const QList<uint> codePoints = text.toUcs4();
    constexpr qsizetype kQuoteLength = 40;
    if (codePoints.size() > kQuoteLength)
        text = QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()), kQuoteLength)
               + QStringLiteral("…");
    return text;
}

QString historyNote(int historyTurns)
{
    // The research test sends three turns and looks for this sentence with a 3 in it, so the
    // wording and the test must change together.
    QString note = QStringLiteral("本次收到 %1 則對話紀錄").arg(historyTurns);
    // Zero or one turn gives the bare count; from two turns on, the clause about earlier context
    // is added.
    if (historyTurns > 1)
        note += QStringLiteral("，已參考先前對話脈絡");
    return note;
}

} // namespace

// Must list the same days that digest() knows: a date named only here would lead to an empty
// digest. The ISO form sorts as text, which lets the greeting test check the order with plain
// string comparison.
QStringList digestDates()
{
    return {QStringLiteral("2026-12-15"), QStringLiteral("2026-12-14"),
            QStringLiteral("2026-12-13"), QStringLiteral("2026-12-12")};
}

QString digest(const QString &date)
{
    // Only this day's text contains markers. A marker added to another digest would be shown
    // literally unless that digest went through withSeparators() as well.
    if (date == QLatin1String("2026-12-15"))
        return withSeparators(kDigestNewest);
    if (date == QLatin1String("2026-12-14"))
        return QString::fromUtf8(kDigest1214);
    if (date == QLatin1String("2026-12-13"))
        return QString::fromUtf8(kDigest1213);
    if (date == QLatin1String("2026-12-12"))
        return QString::fromUtf8(kDigest1212);
    return {};
}

// Exactly "write" selects the polishing reply; any other mode, not just "query", falls through to
// the literature answer.
QString researchReply(const QString &mode, const QString &question, int historyTurns, bool useLit)
{
    if (mode == QLatin1String("write")) {
        // The multi-argument arg() fills all places in one pass, so a "%1" typed in the question
        // stays as typed; chained calls would replace it. The second arg() binds to the second
        // literal alone, so its numbering starts again at %1. With useLit that place becomes "
        // [PMID 38123456]", whose own leading space leaves no gap when the citation is absent.
        return QStringLiteral("（%1）\n以下依您的內容「%2」潤飾為論文段落%3：\n\n")
                   .arg(historyNote(historyTurns), quoted(question),
                        useLit ? QStringLiteral("（已參考文獻庫）") : QString())
               + QStringLiteral(
                   "【背景】第二型糖尿病合併慢性腎臟病之病人，心血管事件與腎功能惡化之風險皆顯著上升。"
                   "近年鈉－葡萄糖共同轉運蛋白 2（SGLT2）抑制劑於大型試驗中顯示心腎保護效果%1。\n"
                   "【目的】本研究旨在以台灣真實世界資料，評估 SGLT2 抑制劑相較於 DPP-4 抑制劑對腎臟複合終點之影響。\n"
                   "【方法】採回溯性世代研究設計，使用全民健康保險研究資料庫 2016–2022 年資料，"
                   "以傾向分數配對平衡基線特徵，並以 Cox 比例風險模型估計風險比（HR）與 95% 信賴區間。\n"
                   "【建議】結果段落宜同時呈現相對與絕對風險，並說明敏感性分析之設定與缺失值處理方式。📌")
                   .arg(useLit ? QStringLiteral(" [PMID 38123456]") : QString());
    }
    // Here arg() applies to the opening line only. The numbered text is appended afterwards, so
    // its percent signs never meet a substitution.
    return QStringLiteral("關於「%1」，依機上文獻庫檢索結果整理如下（%2）：\n\n")
               .arg(quoted(question), historyNote(historyTurns))
           + QStringLiteral(
               "1. 證據等級：已有多項隨機對照試驗與統合分析，整體結果一致，證據等級屬中至高。[PMID 38123456]\n"
               "2. 主要效果：相較標準治療，主要複合終點之相對風險下降約 15–20%，絕對風險差約 2.4 個百分點（NNT 約 42）。\n"
               "3. 安全性：生殖泌尿道感染略增，嚴重不良事件無顯著差異 [PMID 36789012]。\n"
               "4. 適用族群：eGFR ≥ 20 mL/min/1.73 m² 者多數可使用；第一型糖尿病或曾發生酮酸中毒者應避免。\n"
               "5. 尚待釐清：亞洲族群之長期資料仍少，建議留意進行中之登錄研究。\n\n"
               "📌 臨床建議：依病人共病與腎功能個別化評估，並與病人討論預期效益與風險。\n"
               "※ 以上由機上模型依檢索結果整理，引用前請務必回原文核對。");
}

// Returns eight entries, or nine for "query", mixing plain-text and structured ones. Repeats,
// blanks and padding are passed on exactly as listed, so whoever consumes the list meets them
// unmodified.
QList<Source> sources(const QString &mode)
{
    // Shared by two entries so that the repeat is identical to the first, character for character.
    const QString guideline = QStringLiteral("台灣糖尿病學會 2025 糖尿病臨床照護指引，第 8 章");
    QList<Source> items;
    items.append({false, {}, QStringLiteral("PMID 38123456"),
                  QStringLiteral("SGLT2 抑制劑用於射出分率保留型心衰竭之長期追蹤"),
                  QStringLiteral("N Engl J Med. 2026;395:1021-33"),
                  QStringLiteral("複合終點下降 18%（HR 0.82，95% CI 0.73–0.92）。")});
    items.append({true, guideline, {}, {}, {}, {}});
    items.append({false, {}, QStringLiteral("指引"),
                  QStringLiteral("KDIGO 2024 慢性腎臟病評估與處置臨床指引"),
                  QStringLiteral("Kidney Int. 2024;105(4S):S117-S314"),
                  QStringLiteral("eGFR ≥ 20 者建議使用 SGLT2 抑制劑。")});
    // Source equal to the title.
    items.append({false, {}, QStringLiteral("PMID 36789012"),
                  QStringLiteral("SGLT2 抑制劑安全性之統合分析"),
                  QStringLiteral("SGLT2 抑制劑安全性之統合分析"),
                  QStringLiteral("生殖泌尿道感染風險比 1.29。")});
    items.append({true, guideline, {}, {}, {}, {}}); // a repeat
    items.append({true, QString(), {}, {}, {}, {}});  // an empty one
    items.append({false, {}, QString(), QString(), QString(),
                  QStringLiteral("只有摘錄、沒有標題的一筆。")});
    // The title keeps its surrounding blanks, and the empty excerpt means that the member is left
    // out.
    items.append({false, {}, QStringLiteral("PMID 35012345"),
                  QStringLiteral("  強化降血壓目標於高齡者之安全性  "),
                  QStringLiteral("Lancet. 2026;408:77-88"), QString()});
    if (mode == QLatin1String("query")) {
        // The ideographic space is appended as a character code because it would be hard to see at
        // the end of the literal.
        items.append({true, QStringLiteral("  健保署 SGLT2 抑制劑給付規定（2025 年修訂）") + QChar(0x3000),
                      {}, {}, {}, {}});
    }
    return items;
}

QString ocrText(const QString &fileName, qint64 size)
{
    // Tabs separate the three columns and line feeds the rows. The figures agree with each other:
    // 624 + 624 = 1,248, and 371 of 624 is 59.5%. Keep that when editing. The size is turned into
    // a string first because this form of arg() takes strings only, and both values go in at once
    // so a "%2" in the file name survives.
    return QStringLiteral(
               "表 2. 受試者基線特徵（N = 1,248）\n"
               "變項\t治療組（n = 624）\t對照組（n = 624）\n"
               "年齡，歲（平均 ± 標準差）\t63.4 ± 9.8\t62.9 ± 10.1\n"
               "男性，人數（%）\t371（59.5）\t365（58.5）\n"
               "糖化血色素，%\t7.9 ± 1.2\t8.0 ± 1.1\n"
               "eGFR，mL/min/1.73 m²\t58.2 ± 17.6\t57.7 ± 18.3\n"
               "高血壓病史，人數（%）\t498（79.8）\t503（80.6）\n"
               "註：數值以平均 ± 標準差或人數（%）表示；eGFR 依 CKD-EPI 2021 公式計算。\n"
               "（辨識自：%1，%2 位元組）")
        .arg(fileName, QString::number(size));
}

QStringList asrProgressNotes(qint64 size)
{
    // Only the first note carries the size; the later ones are fixed, with rising percentages, so
    // the list order is the order of progress.
    return {QStringLiteral("轉錄中…（已接收 %1 位元組，載入語音模型）").arg(size),
            QStringLiteral("轉錄中… 35%"),
            QStringLiteral("轉錄中… 80%")};
}

QString asrTranscript(const QString &fileName, qint64 size)
{
    return QStringLiteral(
               "各位同仁早安，今天晨會先報告上週收治的兩位心衰竭病人。"
               "第一位是七十二歲男性，射出分率百分之四十五，合併第二型糖尿病與慢性腎臟病第三期，"
               "入院時下肢水腫、夜間端坐呼吸，NT-proBNP 四千二。"
               "利尿劑調整後體重下降三公斤，出院前我們加上了 SGLT2 抑制劑。"
               "第二位是六十五歲女性，因心房顫動合併快速心室反應入院，心率控制後轉為竇性心律，"
               "出院前已與病人討論抗凝血劑的出血風險。"
               "接下來請住院醫師報告本週的期刊選讀，主題是強化降血壓目標在高齡者的安全性。"
               "（音檔：%1，%2 位元組）")
        .arg(fileName, QString::number(size));
}

QString asrSummary()
{
    // Retells the two cases of asrTranscript(): 72 years, EF 45% and 3 kg for the first, 65 years
    // for the second. Change both texts together.
    return QStringLiteral(
        "【重點摘要】\n"
        "• 病例一：72 歲男性，HFmrEF（EF 45%）合併糖尿病與 CKD 第三期；利尿後體重下降 3 公斤，出院前加上 SGLT2 抑制劑。\n"
        "• 病例二：65 歲女性，心房顫動合併快速心室反應，已轉為竇性心律；已討論抗凝血治療之出血風險。\n"
        "• 期刊選讀：強化降血壓目標於高齡者之安全性，需留意急性腎損傷。\n"
        "【待辦】\n"
        "1. 追蹤病例一出院後兩週之腎功能與電解質。\n"
        "2. 下週晨會由住院醫師報告期刊選讀全文。");
}

QString researchError()
{
    return QStringLiteral("模型推論逾時（GPU 記憶體不足），請稍後再試。");
}

QString drawError()
{
    return QStringLiteral("影像生成失敗：iGPU 記憶體不足。");
}

QString ocrError()
{
    return QStringLiteral("無法辨識影像內容（檔案可能損毀或格式不支援）。");
}

QString asrError()
{
    return QStringLiteral("音檔解碼失敗：不支援的編碼格式。");
}

QString edgeAiRefusal()
{
    return QStringLiteral("box 正在看診模式，暫時無法切換到研究模式。");
}

} // namespace BoxTexts
