/*
 * Holds two fixed word lists and offers each as a hash set for membership tests. On the first call
 * of an accessor, makeSet() converts its constant array into a set kept by a function-local
 * static, and later calls return a reference to that same set. Lookups match the exact lower-case
 * spelling, so callers must fold case before asking.
 */
#include "textprocessing/HotwordWordTables.h"

#include <iterator>

namespace velliper {

namespace {

// Some entries, such as "an", "he", "she" and "you", are also in the pinyin table, so a hit in one
// table does not rule out the other. New entries must be lower case, since makeSet() stores them
// as written.
constexpr const char* kEnglishStopwords[] = {
    "a",     "an",    "and",   "are",  "as",  "at",    "be",     "but",   "by",    "do",
    "for",   "from",  "get",   "got",  "had", "has",   "have",   "he",    "her",   "him",
    "his",   "how",   "i",     "if",   "in",  "is",    "it",     "its",   "me",    "my",
    "of",    "on",    "or",    "our",  "she", "so",    "that",   "the",   "their", "them",
    "there", "they",  "this",  "to",   "up",  "us",    "was",    "we",    "were",  "what",
    "when",  "where", "which", "who",  "why", "will",  "with",   "you",   "your",  "yours",
    "good",  "great", "nice",  "okay", "ok",  "hello", "thanks", "thank",
};

// Whole syllables only: an initial alone, such as "zh", is not found. A string can match as one
// entry and also split into several, as "xian" does into "xi" and "an", so a match does not settle
// where a syllable ends. The longest entries have six letters, for example "zhuang". For ü the
// table has "lv" and "nv" but "lue" and "nue", so "lve" is not found.
constexpr const char* kPinyinSyllables[] = {
    "a",     "ai",    "an",     "ang",   "ao",     "ba",     "bai",   "ban",   "bang",  "bao",
    "bei",   "ben",   "beng",   "bi",    "bian",   "biao",   "bie",   "bin",   "bing",  "bo",
    "bu",    "ca",    "cai",    "can",   "cang",   "cao",    "ce",    "cen",   "ceng",  "cha",
    "chai",  "chan",  "chang",  "chao",  "che",    "chen",   "cheng", "chi",   "chong", "chou",
    "chu",   "chua",  "chuai",  "chuan", "chuang", "chui",   "chun",  "chuo",  "ci",    "cong",
    "cou",   "cu",    "cuan",   "cui",   "cun",    "cuo",    "da",    "dai",   "dan",   "dang",
    "dao",   "de",    "dei",    "den",   "deng",   "di",     "dia",   "dian",  "diao",  "die",
    "ding",  "diu",   "dong",   "dou",   "du",     "duan",   "dui",   "dun",   "duo",   "e",
    "ei",    "en",    "eng",    "er",    "fa",     "fan",    "fang",  "fei",   "fen",   "feng",
    "fo",    "fou",   "fu",     "ga",    "gai",    "gan",    "gang",  "gao",   "ge",    "gei",
    "gen",   "geng",  "gong",   "gou",   "gu",     "gua",    "guai",  "guan",  "guang", "gui",
    "gun",   "guo",   "ha",     "hai",   "han",    "hang",   "hao",   "he",    "hei",   "hen",
    "heng",  "hong",  "hou",    "hu",    "hua",    "huai",   "huan",  "huang", "hui",   "hun",
    "huo",   "ji",    "jia",    "jian",  "jiang",  "jiao",   "jie",   "jin",   "jing",  "jiong",
    "jiu",   "ju",    "juan",   "jue",   "jun",    "ka",     "kai",   "kan",   "kang",  "kao",
    "ke",    "ken",   "keng",   "kong",  "kou",    "ku",     "kua",   "kuai",  "kuan",  "kuang",
    "kui",   "kun",   "kuo",    "la",    "lai",    "lan",    "lang",  "lao",   "le",    "lei",
    "leng",  "li",    "lia",    "lian",  "liang",  "liao",   "lie",   "lin",   "ling",  "liu",
    "long",  "lou",   "lu",     "luan",  "lue",    "lun",    "luo",   "lv",    "ma",    "mai",
    "man",   "mang",  "mao",    "me",    "mei",    "men",    "meng",  "mi",    "mian",  "miao",
    "mie",   "min",   "ming",   "miu",   "mo",     "mou",    "mu",    "na",    "nai",   "nan",
    "nang",  "nao",   "ne",     "nei",   "nen",    "neng",   "ni",    "nian",  "niang", "niao",
    "nie",   "nin",   "ning",   "niu",   "nong",   "nou",    "nu",    "nuan",  "nue",   "nuo",
    "nv",    "o",     "ou",     "pa",    "pai",    "pan",    "pang",  "pao",   "pei",   "pen",
    "peng",  "pi",    "pian",   "piao",  "pie",    "pin",    "ping",  "po",    "pou",   "pu",
    "qi",    "qia",   "qian",   "qiang", "qiao",   "qie",    "qin",   "qing",  "qiong", "qiu",
    "qu",    "quan",  "que",    "qun",   "ran",    "rang",   "rao",   "re",    "ren",   "reng",
    "ri",    "rong",  "rou",    "ru",    "rua",    "ruan",   "rui",   "run",   "ruo",   "sa",
    "sai",   "san",   "sang",   "sao",   "se",     "sen",    "seng",  "sha",   "shai",  "shan",
    "shang", "shao",  "she",    "shei",  "shen",   "sheng",  "shi",   "shou",  "shu",   "shua",
    "shuai", "shuan", "shuang", "shui",  "shun",   "shuo",   "si",    "song",  "sou",   "su",
    "suan",  "sui",   "sun",    "suo",   "ta",     "tai",    "tan",   "tang",  "tao",   "te",
    "teng",  "ti",    "tian",   "tiao",  "tie",    "ting",   "tong",  "tou",   "tu",    "tuan",
    "tui",   "tun",   "tuo",    "wa",    "wai",    "wan",    "wang",  "wei",   "wen",   "weng",
    "wo",    "wu",    "xi",     "xia",   "xian",   "xiang",  "xiao",  "xie",   "xin",   "xing",
    "xiong", "xiu",   "xu",     "xuan",  "xue",    "xun",    "ya",    "yan",   "yang",  "yao",
    "ye",    "yi",    "yin",    "ying",  "yo",     "yong",   "you",   "yu",    "yuan",  "yue",
    "yun",   "za",    "zai",    "zan",   "zang",   "zao",    "ze",    "zei",   "zen",   "zeng",
    "zha",   "zhai",  "zhan",   "zhang", "zhao",   "zhe",    "zhen",  "zheng", "zhi",   "zhong",
    "zhou",  "zhu",   "zhua",   "zhuai", "zhuan",  "zhuang", "zhui",  "zhun",  "zhuo",  "zi",
    "zong",  "zou",   "zu",     "zuan",  "zui",    "zun",    "zuo",
};

// Taking the array by reference lets the compiler deduce N, so a table can grow or shrink without
// a count to maintain; a plain pointer would lose the length.
template<size_t N>
QSet<QString> makeSet(const char* const (&words)[N])
{
    QSet<QString> set;
    // Making room up front avoids rehashing while the loop inserts. A word listed twice would be
    // stored once.
    set.reserve(qsizetype(N));
    // fromLatin1 turns each byte into one character, which fits these ASCII entries; "nü" in UTF-8
    // would become three characters and not match the two-character word.
    for (const char* word : words)
        set.insert(QString::fromLatin1(word));
    return set;
}

} // namespace

const QSet<QString>& hotwordEnglishStopwords()
{
    // If several threads make the first call together, one builds the set and the others wait for
    // it. The reference stays valid until static objects are destroyed at exit.
    static const QSet<QString> words = makeSet(kEnglishStopwords);
    return words;
}

const QSet<QString>& hotwordPinyinSyllables()
{
    // A separate static, so asking for the stopwords does not build this larger set.
    static const QSet<QString> syllables = makeSet(kPinyinSyllables);
    return syllables;
}

} // namespace velliper
