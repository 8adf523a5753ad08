#pragma once

// Random texts of the benchmarks: everyday Chinese, and names and jargon.
#include <QString>

#include <random>

namespace velliper::bench {

inline const QString kCommon
    = QStringLiteral("的一是不了人我在有他这为之大来以个中上们到说国和地也子时道"
                     "出而要于就下得可你年生自会那后能对着事其"
                     "里所去行过家十用发天如然作方成者多日都三小军二无同么经法当"
                     "起与好看学进种将还分此心前面又定见只主没公"
                     "从知全点工长情新动样理实回现开相外山两高意很力正明本问机文"
                     "部间体已想电信手通数科路平向务产制度加物连"
                     "报器接区海程安书京广网件客户市场品价服系统设计研究模型智能"
                     "语音识别输入词典拼音云端数据管理项目会议");

inline QString randomChinese(std::mt19937& random, int length)
{
    std::uniform_int_distribution<int> pick(0, int(kCommon.size()) - 1);
    QString text;
    for (int i = 0; i < length; ++i)
        text += kCommon[pick(random)];
    return text;
}

// Terms are names and jargon: any character of the basic CJK block.
inline QString randomTerm(std::mt19937& random, int length)
{
    std::uniform_int_distribution<int> pick(0x4E00, 0x9FA5);
    QString text;
    for (int i = 0; i < length; ++i)
        text += QChar(pick(random));
    return text;
}

} // namespace velliper::bench
