/*
 * Builds a complete, made-up pharmacy data set in memory, as JSON records and small structs, from
 * a seed, a reference date and a few size options. A single generator object walks through the
 * data section by section, and each section draws from one shared random stream, so adding,
 * removing or reordering a draw changes the ids and values that come after it. Later sections lean
 * on earlier ones: users and lots need the branch ids, customers pick from the clinical
 * conditions, and lots go back to write the stock into products already made. Dates are counted
 * from the reference date and not from the clock, so equal options repeat the same data.
 */
#include "sim/backend/demo_data.h"

#include "sim/backend/bcrypt.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace talmir::sim {

namespace {

// splitmix64: the same numbers on every platform and standard library, unlike <random>'s
// distributions.
class Random
{
public:
    explicit Random(quint64 seed)
        : m_state(seed)
    { }

    // Each call moves the state on by one step and returns 64 mixed bits. Every other method here
    // gets its randomness from this one, so the number of calls made so far fully decides what
    // comes next.
    quint64 next()
    {
        // The state itself only grows by a fixed odd constant and wraps at 64 bits, which visits
        // every value once before repeating. The shifts and multiplications below work on a copy,
        // so they scramble the output without disturbing that sequence; any seed works, zero
        // included.
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // lo..hi, both included.
    int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<quint64>(hi - lo + 1)); }
    // Dropping 11 bits leaves 53, as many as a double holds exactly, and the factor is 2 to the
    // power of -53. The result is therefore at least 0 and strictly below 1.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uses up one draw whatever the probability is. As uniform() stays below 1, a probability of 0
    // gives false each time and 1 gives true each time.
    bool chance(double p) { return uniform() < p; }
    // Returns a copy of one element, each about equally likely. The list must hold at least one
    // element: an empty one would ask between() for the range 0 to -1 and so for a remainder by
    // zero.
    template <typename List> auto pick(const List& list)
    {
        return list[between(0, static_cast<int>(std::size(list)) - 1)];
    }
    // Fisher-Yates shuffle from the back: position i swaps with a random position from 0 up to and
    // including i, so an element may stay where it is. It costs one draw per element but the last,
    // and none for a list of zero or one.
    template <typename List> void shuffle(List& list)
    {
        for (auto i = list.size() - 1; i > 0; --i)
            std::swap(list[i], list[between(0, static_cast<int>(i))]);
    }
    // Appends eight bytes per draw until there are enough, then cuts off the surplus. 16 bytes
    // take two draws; 10 bytes also take two, and the last six bytes are thrown away.
    QByteArray bytes(int count)
    {
        QByteArray out;
        while (out.size() < count) {
            const auto value = next();
            out.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        out.truncate(count);
        return out;
    }
    // Makes a random (version 4) UUID in lower case, without braces, at the cost of two draws. Ids
    // come from the seeded stream rather than from QUuid, so that they repeat from run to run.
    QString uuid()
    {
        auto raw = bytes(16);
        // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become
        // 10, the variant. The third group of the text thus starts with 4 and the fourth with 8,
        // 9, a or b.
        raw[6] = static_cast<char>((raw[6] & 0x0F) | 0x40);
        raw[8] = static_cast<char>((raw[8] & 0x3F) | 0x80);
        // 16 bytes give 32 hex digits, which are cut into groups of 8, 4, 4, 4 and 12.
        const auto hex = QString::fromLatin1(raw.toHex());
        return hex.mid(0, 8) + u'-' + hex.mid(8, 4) + u'-' + hex.mid(12, 4) + u'-' + hex.mid(16, 4) + u'-'
            + hex.mid(20);
    }

private:
    // The whole state of the generator. A copy of a Random would replay the same numbers as the
    // original, which is why the sections share one object instead of passing it by value.
    quint64 m_state;
};

// Rounds to two decimals, halves upwards: 2.5875 becomes 258.75, then 259.25 after adding the
// half, then 259 and finally 2.59. The amounts stay doubles, so this must be the last step of a
// calculation and not one in the middle.
double cents(double value)
{
    return std::floor(value * 100.0 + 0.5) / 100.0;
}

QString isoDate(const QDate& date)
{
    return date.toString(Qt::ISODate);
}

// Joins a date and a minute counted from midnight into a UTC timestamp with milliseconds. The
// minute must lie between 0 and 1439, since QTime rejects hour 24; 1230 gives 20:30, written as
// T20:30:00.000Z.
QString isoMoment(const QDate& date, int minuteOfDay)
{
    return QDateTime(date, QTime(minuteOfDay / 60, minuteOfDay % 60), Qt::UTC).toString(Qt::ISODateWithMs);
}

// EAN-13 with its check digit.
QString ean13(const QString& twelveDigits)
{
    // Digits at even indexes count once and those at odd indexes three times. For 759100100001
    // that is 17 + 3 x 7 = 38. The input must have at least 12 characters, all of them digits,
    // because neither length nor content is checked.
    int sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += (twelveDigits[i].unicode() - u'0') * (i % 2 == 0 ? 1 : 3);
    // The check digit fills the sum up to the next multiple of ten: 38 needs 2, giving
    // 7591001000012. The outer remainder turns the 10 that a sum ending in 0 would yield into a
    // single digit 0.
    return twelveDigits + QString::number((10 - sum % 10) % 10);
}

// Single bits, so that one table row can combine them with |. pharmacyProducts() tests them one at
// a time and copies them into separate boolean fields of the product; a new flag needs the next
// free power of two.
enum IngredientFlag : unsigned { Antibiotic = 1, Controlled = 2, Recipe = 4, Chronic = 8 };

// One row describes a medicine in general, not a product for sale. pharmacyProducts() turns it
// into many products by crossing it with each laboratory and each of its presentations.
struct IngredientSpec
{
    // Generics in a combination are joined by " + ", with the spaces. pharmacyProducts() splits on
    // exactly that text and looks the parts up by name, so a part must be spelled like its own row
    // to be found.
    const char* name;
    // The first letter selects the product's category through therapeuticCategory(), so the code
    // must not be empty.
    const char* atc;
    const char* uses; // "|"-separated
    // The order matters: a presentation's position raises the price by 15 % per step, so the
    // cheapest one belongs first. Tablet counts are read back out of this text by tabletCount().
    const char* presentations; // "|"-separated
    // Base price of the first presentation, in US dollars, before the random spread is applied.
    double price;
    unsigned flags;
    // Copied into a product only when the row has the Chronic flag; rows without it hold 0 here.
    double dailyDose;
};

// Generic names with their ATC codes, uses and usual presentations.
const IngredientSpec ingredientSpecs[] = {
    { "Acetaminofén", "N02BE01", "Analgésico|Antipirético",
        "500 mg x 20 tabletas|650 mg x 10 tabletas|120 mg/5 mL jarabe 120 mL|100 mg/mL gotas 30 mL", 1.8, 0, 0 },
    { "Ibuprofeno", "M01AE01", "Antiinflamatorio|Analgésico",
        "400 mg x 10 tabletas|600 mg x 20 tabletas|100 mg/5 mL suspensión 120 mL", 2.5, 0, 0 },
    { "Diclofenac sódico", "M01AB05", "Antiinflamatorio|Analgésico",
        "50 mg x 20 tabletas|75 mg/3 mL x 3 ampollas|1 % gel 60 g", 2.2, 0, 0 },
    { "Naproxeno", "M01AE02", "Antiinflamatorio", "500 mg x 10 tabletas|250 mg x 20 tabletas", 3.0, 0, 0 },
    { "Ketoprofeno", "M01AE03", "Antiinflamatorio", "100 mg x 10 cápsulas|100 mg/2 mL x 3 ampollas", 3.4, 0, 0 },
    { "Meloxicam", "M01AC06", "Antiinflamatorio", "15 mg x 10 tabletas|7,5 mg x 20 tabletas", 3.1, 0, 0 },
    { "Nimesulida", "M01AX17", "Antiinflamatorio", "100 mg x 10 tabletas", 2.3, 0, 0 },
    { "Ácido mefenámico", "M01AG01", "Analgésico|Antiinflamatorio", "500 mg x 10 tabletas", 2.0, 0, 0 },
    { "Ácido acetilsalicílico", "B01AC06", "Antiagregante plaquetario|Analgésico",
        "100 mg x 30 tabletas|500 mg x 20 tabletas", 1.6, Chronic, 1 },
    { "Amoxicilina", "J01CA04", "Antibiótico", "500 mg x 21 cápsulas|250 mg/5 mL suspensión 60 mL|875 mg x 14 tabletas",
        4.2, Antibiotic | Recipe, 0 },
    { "Amoxicilina + Ácido clavulánico", "J01CR02", "Antibiótico",
        "875/125 mg x 14 tabletas|400/57 mg/5 mL suspensión 70 mL", 9.5, Antibiotic | Recipe, 0 },
    { "Azitromicina", "J01FA10", "Antibiótico", "500 mg x 3 tabletas|200 mg/5 mL suspensión 15 mL", 5.8,
        Antibiotic | Recipe, 0 },
    { "Ciprofloxacina", "J01MA02", "Antibiótico", "500 mg x 10 tabletas|750 mg x 10 tabletas", 4.9, Antibiotic | Recipe,
        0 },
    { "Cefalexina", "J01DB01", "Antibiótico", "500 mg x 12 cápsulas|250 mg/5 mL suspensión 60 mL", 4.4,
        Antibiotic | Recipe, 0 },
    { "Claritromicina", "J01FA09", "Antibiótico", "500 mg x 14 tabletas", 11.0, Antibiotic | Recipe, 0 },
    { "Doxiciclina", "J01AA02", "Antibiótico", "100 mg x 10 cápsulas", 3.9, Antibiotic | Recipe, 0 },
    { "Metronidazol", "P01AB01", "Antiparasitario|Antibacteriano", "500 mg x 20 tabletas|250 mg/5 mL suspensión 120 mL",
        2.9, Antibiotic | Recipe, 0 },
    { "Tobramicina", "S01AA12", "Antibiótico oftálmico", "0,3 % gotas oftálmicas 5 mL", 4.8, Antibiotic | Recipe, 0 },
    { "Fluconazol", "J02AC01", "Antimicótico", "150 mg x 1 cápsula|50 mg x 7 cápsulas", 3.5, Recipe, 0 },
    { "Clotrimazol", "D01AC01", "Antimicótico", "1 % crema 20 g|100 mg x 6 óvulos", 2.6, 0, 0 },
    { "Mupirocina", "D06AX09", "Antibiótico tópico", "2 % ungüento 15 g", 5.1, Recipe, 0 },
    { "Albendazol", "P02CA03", "Antiparasitario", "400 mg x 1 tableta|200 mg/5 mL suspensión 20 mL", 1.9, 0, 0 },
    { "Mebendazol", "P02CA01", "Antiparasitario", "100 mg x 6 tabletas|100 mg/5 mL suspensión 30 mL", 1.7, 0, 0 },
    { "Loratadina", "R06AX13", "Antihistamínico|Antialérgico", "10 mg x 10 tabletas|5 mg/5 mL jarabe 60 mL", 1.9, 0,
        0 },
    { "Cetirizina", "R06AE07", "Antihistamínico|Antialérgico", "10 mg x 10 tabletas|5 mg/5 mL jarabe 60 mL", 2.1, 0,
        0 },
    { "Desloratadina", "R06AX27", "Antihistamínico", "5 mg x 10 tabletas|2,5 mg/5 mL jarabe 60 mL", 3.6, 0, 0 },
    { "Fexofenadina", "R06AX26", "Antihistamínico", "120 mg x 10 tabletas|180 mg x 10 tabletas", 4.8, 0, 0 },
    { "Losartán potásico", "C09CA01", "Antihipertensivo", "50 mg x 30 tabletas|100 mg x 30 tabletas", 3.9,
        Chronic | Recipe, 1 },
    { "Valsartán", "C09CA03", "Antihipertensivo", "80 mg x 28 tabletas|160 mg x 28 tabletas", 6.5, Chronic | Recipe,
        1 },
    { "Enalapril", "C09AA02", "Antihipertensivo", "10 mg x 30 tabletas|20 mg x 30 tabletas", 2.4, Chronic | Recipe, 2 },
    { "Amlodipino", "C08CA01", "Antihipertensivo|Antianginoso", "5 mg x 30 tabletas|10 mg x 30 tabletas", 2.8,
        Chronic | Recipe, 1 },
    { "Hidroclorotiazida", "C03AA03", "Diurético|Antihipertensivo", "25 mg x 30 tabletas", 1.9, Chronic, 1 },
    { "Losartán potásico + Hidroclorotiazida", "C09DA01", "Antihipertensivo",
        "50/12,5 mg x 30 tabletas|100/25 mg x 30 tabletas", 5.6, Chronic | Recipe, 1 },
    { "Carvedilol", "C07AG02", "Antihipertensivo|Insuficiencia cardíaca", "6,25 mg x 30 tabletas|25 mg x 30 tabletas",
        4.1, Chronic | Recipe, 2 },
    { "Bisoprolol", "C07AB07", "Antihipertensivo", "5 mg x 30 tabletas", 3.7, Chronic | Recipe, 1 },
    { "Furosemida", "C03CA01", "Diurético", "40 mg x 20 tabletas|20 mg/2 mL x 5 ampollas", 1.8, Recipe, 0 },
    { "Espironolactona", "C03DA01", "Diurético", "25 mg x 20 tabletas|100 mg x 20 tabletas", 3.2, Chronic | Recipe, 1 },
    { "Atorvastatina", "C10AA05", "Hipolipemiante", "20 mg x 30 tabletas|40 mg x 30 tabletas", 5.2, Chronic | Recipe,
        1 },
    { "Simvastatina", "C10AA01", "Hipolipemiante", "20 mg x 30 tabletas|40 mg x 30 tabletas", 3.1, Chronic | Recipe,
        1 },
    { "Metformina", "A10BA02", "Antidiabético", "850 mg x 30 tabletas|500 mg x 60 tabletas|1000 mg x 30 tabletas", 2.7,
        Chronic | Recipe, 2 },
    { "Glibenclamida", "A10BB01", "Antidiabético", "5 mg x 30 tabletas", 1.7, Chronic | Recipe, 1 },
    { "Levotiroxina sódica", "H03AA01", "Hormona tiroidea", "50 mcg x 50 tabletas|100 mcg x 50 tabletas", 4.6,
        Chronic | Recipe, 1 },
    { "Omeprazol", "A02BC01", "Antiulceroso|Protector gástrico", "20 mg x 14 cápsulas|40 mg x 14 cápsulas", 2.3, 0, 0 },
    { "Esomeprazol", "A02BC05", "Antiulceroso", "20 mg x 14 tabletas|40 mg x 14 tabletas", 5.9, 0, 0 },
    { "Pantoprazol", "A02BC02", "Antiulceroso", "40 mg x 14 tabletas", 4.3, 0, 0 },
    { "Ranitidina", "A02BA02", "Antiulceroso", "150 mg x 20 tabletas", 1.9, 0, 0 },
    { "Domperidona", "A03FA03", "Antiemético|Procinético", "10 mg x 20 tabletas|1 mg/mL suspensión 100 mL", 2.6, 0, 0 },
    { "Metoclopramida", "A03FA01", "Antiemético", "10 mg x 20 tabletas|10 mg/2 mL x 5 ampollas", 1.6, 0, 0 },
    { "Butilbromuro de hioscina", "A03BB01", "Antiespasmódico", "10 mg x 20 grageas|20 mg/mL x 5 ampollas", 2.9, 0, 0 },
    { "Loperamida", "A07DA03", "Antidiarreico", "2 mg x 12 tabletas", 1.5, 0, 0 },
    { "Sales de rehidratación oral", "A07CA", "Rehidratante", "sobre 27,9 g x 1|solución oral 500 mL", 0.9, 0, 0 },
    { "Ondansetrón", "A04AA01", "Antiemético", "8 mg x 10 tabletas|4 mg/5 mL jarabe 50 mL", 6.8, Recipe, 0 },
    { "Salbutamol", "R03AC02", "Broncodilatador", "100 mcg/dosis inhalador 200 dosis|2 mg/5 mL jarabe 120 mL", 4.5,
        Chronic | Recipe, 2 },
    { "Budesonida", "R03BA02", "Corticoide inhalado", "200 mcg/dosis inhalador 200 dosis", 9.8, Chronic | Recipe, 2 },
    { "Montelukast", "R03DC03", "Antiasmático", "10 mg x 30 tabletas|5 mg x 30 tabletas masticables", 7.2,
        Chronic | Recipe, 1 },
    { "Ambroxol", "R05CB06", "Mucolítico|Expectorante", "30 mg/5 mL jarabe 120 mL|15 mg/5 mL jarabe 120 mL", 2.4, 0,
        0 },
    { "Dextrometorfano", "R05DA09", "Antitusivo", "15 mg/5 mL jarabe 120 mL", 2.6, 0, 0 },
    { "Acetaminofén + Clorfeniramina + Fenilefrina", "R05X", "Antigripal", "x 12 tabletas|sobres x 6", 2.4, 0, 0 },
    { "Prednisona", "H02AB07", "Corticoide", "5 mg x 20 tabletas|50 mg x 10 tabletas", 2.1, Recipe, 0 },
    { "Dexametasona", "H02AB02", "Corticoide", "4 mg x 10 tabletas|8 mg/2 mL x 1 ampolla", 1.9, Recipe, 0 },
    { "Betametasona", "D07AC01", "Corticoide tópico", "0,05 % crema 30 g", 3.3, 0, 0 },
    { "Clonazepam", "N03AE01", "Ansiolítico|Anticonvulsivante", "0,5 mg x 30 tabletas|2 mg x 30 tabletas", 4.9,
        Controlled | Recipe, 0 },
    { "Alprazolam", "N05BA12", "Ansiolítico", "0,5 mg x 30 tabletas|1 mg x 30 tabletas", 5.4, Controlled | Recipe, 0 },
    { "Diazepam", "N05BA01", "Ansiolítico|Relajante muscular", "10 mg x 20 tabletas", 2.8, Controlled | Recipe, 0 },
    { "Tramadol", "N02AX02", "Analgésico opioide", "50 mg x 10 cápsulas|100 mg/mL gotas 10 mL", 4.7,
        Controlled | Recipe, 0 },
    { "Sertralina", "N06AB06", "Antidepresivo", "50 mg x 30 tabletas|100 mg x 30 tabletas", 6.3, Chronic | Recipe, 1 },
    { "Fluoxetina", "N06AB03", "Antidepresivo", "20 mg x 30 cápsulas", 3.8, Chronic | Recipe, 1 },
    { "Ácido fólico", "B03BB01", "Vitamina|Antianémico", "5 mg x 30 tabletas|1 mg x 30 tabletas", 1.4, 0, 0 },
    { "Sulfato ferroso", "B03AA07", "Antianémico", "300 mg x 30 tabletas|125 mg/mL gotas 30 mL", 1.9, 0, 0 },
    { "Vitamina C", "A11GA01", "Vitamina", "500 mg x 30 tabletas|1 g x 10 tabletas efervescentes", 2.2, 0, 0 },
    { "Complejo B", "A11EA", "Vitamina", "x 30 tabletas|x 3 ampollas", 2.9, 0, 0 },
    { "Clopidogrel", "B01AC04", "Antiagregante plaquetario", "75 mg x 28 tabletas", 6.1, Chronic | Recipe, 1 },
    { "Warfarina", "B01AA03", "Anticoagulante", "5 mg x 30 tabletas", 3.9, Chronic | Recipe, 1 },
    { "Sildenafil", "G04BE03", "Disfunción eréctil", "50 mg x 4 tabletas|100 mg x 4 tabletas", 5.5, Recipe, 0 },
    { "Tamsulosina", "G04CA02", "Hiperplasia prostática", "0,4 mg x 30 cápsulas", 7.4, Chronic | Recipe, 1 },
    { "Levonorgestrel", "G03AC03", "Anticonceptivo", "1,5 mg x 1 tableta", 4.2, 0, 0 },
    { "Hipromelosa", "S01XA20", "Lubricante ocular", "0,3 % gotas oftálmicas 15 mL", 3.4, 0, 0 },
};

// Each name is used twice: it ends the product description and it becomes the product's brand.
// With 16 laboratories, a medicine with two presentations gives 32 possible products, so each new
// name adds one per presentation in the table above.
const char* const laboratories[] = {
    "Andifarma",
    "Genéricos del Ávila",
    "Laboratorios Caribe",
    "Orinoco Pharma",
    "Biofarma Llanera",
    "Quimifar",
    "Medisur",
    "Vitalis",
    "Labocentro",
    "Farmandes",
    "Tepuy Salud",
    "Laboratorios Cumaná",
    "Guayana Farma",
    "Altamira Lab",
    "Laboratorios Mérida",
    "Zuliafarma",
};

// Maps the first letter of an ATC code to a category name, which is also the key under which
// category() stores the record. The letters in the table above all have a case of their own; a new
// row with another letter lands in "Varios".
const char* therapeuticCategory(char atcGroup)
{
    switch (atcGroup) {
    case 'A':
        return "Aparato digestivo y metabolismo";
    case 'B':
        return "Sangre y órganos hematopoyéticos";
    case 'C':
        return "Sistema cardiovascular";
    case 'D':
        return "Dermatológicos";
    case 'G':
        return "Genitourinario y hormonas sexuales";
    case 'H':
        return "Hormonas sistémicas";
    case 'J':
        return "Antiinfecciosos";
    case 'M':
        return "Sistema musculoesquelético";
    case 'N':
        return "Sistema nervioso";
    case 'P':
        return "Antiparasitarios";
    case 'R':
        return "Sistema respiratorio";
    case 'S':
        return "Órganos de los sentidos";
    default:
        return "Varios";
    }
}

// The counterpart of IngredientSpec for goods that are not medicines: one row is crossed with each
// shop brand and each of its sizes.
struct ShopItemSpec
{
    const char* category;
    const char* name;
    // As with presentations, the position counts: each step to the right adds 60 % of the base
    // price, so sizes go from small to large.
    const char* sizes; // "|"-separated
    double price;
    // Goes into the product unchanged. The rows use "general", "reduced" and "exempt", whereas
    // medicines get "exempt" from the code and services "general".
    const char* taxType;
};

const ShopItemSpec shopItemSpecs[] = {
    { "Cuidado personal", "Champú", "400 mL|750 mL", 3.8, "general" },
    { "Cuidado personal", "Acondicionador", "400 mL", 3.9, "general" },
    { "Cuidado personal", "Jabón de tocador", "110 g|3 x 110 g", 1.1, "general" },
    { "Cuidado personal", "Desodorante roll-on", "50 mL", 2.9, "general" },
    { "Cuidado personal", "Desodorante en barra", "45 g", 3.2, "general" },
    { "Cuidado personal", "Crema dental", "75 mL|150 mL", 1.9, "general" },
    { "Cuidado personal", "Cepillo dental", "suave|medio", 1.5, "general" },
    { "Cuidado personal", "Enjuague bucal", "500 mL", 4.6, "general" },
    { "Cuidado personal", "Hilo dental", "50 m", 2.4, "general" },
    { "Cuidado personal", "Afeitadora desechable", "x 3|x 6", 2.7, "general" },
    { "Cuidado personal", "Crema humectante", "200 mL|400 mL", 4.4, "general" },
    { "Cuidado personal", "Protector solar FPS 50", "120 mL", 9.5, "general" },
    { "Cuidado personal", "Gel antibacterial", "250 mL|500 mL", 2.3, "general" },
    { "Cuidado personal", "Toallas sanitarias", "x 10|x 30", 1.8, "general" },
    { "Cuidado personal", "Protectores diarios", "x 40", 2.2, "general" },
    { "Bebés", "Pañales etapa 2", "x 30|x 50", 9.8, "general" },
    { "Bebés", "Pañales etapa 3", "x 30|x 50", 10.6, "general" },
    { "Bebés", "Pañales etapa 4", "x 30|x 50", 11.4, "general" },
    { "Bebés", "Toallitas húmedas", "x 80|x 100", 2.6, "general" },
    { "Bebés", "Fórmula infantil etapa 1", "400 g|900 g", 12.5, "exempt" },
    { "Bebés", "Fórmula infantil etapa 2", "400 g|900 g", 12.9, "exempt" },
    { "Bebés", "Crema antipañalitis", "60 g", 3.6, "general" },
    { "Bebés", "Champú para bebé", "200 mL", 3.1, "general" },
    { "Bebés", "Colonia para bebé", "200 mL", 3.4, "general" },
    { "Bebés", "Biberón", "4 oz|8 oz", 3.9, "general" },
    { "Alimentos", "Galletas de soda", "240 g", 1.6, "reduced" },
    { "Alimentos", "Galletas integrales", "200 g", 1.9, "reduced" },
    { "Alimentos", "Avena en hojuelas", "400 g|800 g", 1.7, "exempt" },
    { "Alimentos", "Cereal de maíz", "300 g", 3.3, "reduced" },
    { "Alimentos", "Barra de granola", "x 6", 2.8, "reduced" },
    { "Alimentos", "Chocolate de leche", "40 g|100 g", 1.2, "general" },
    { "Alimentos", "Caramelos de menta", "x 50", 1.4, "general" },
    { "Alimentos", "Leche en polvo", "400 g|900 g", 5.9, "exempt" },
    { "Alimentos", "Suplemento nutricional", "400 g", 14.8, "general" },
    { "Bebidas", "Agua mineral", "600 mL|1,5 L", 0.6, "general" },
    { "Bebidas", "Bebida isotónica", "500 mL", 1.3, "general" },
    { "Bebidas", "Jugo de naranja", "1 L", 2.1, "general" },
    { "Bebidas", "Refresco de cola", "355 mL|2 L", 0.9, "general" },
    { "Bebidas", "Té frío de limón", "500 mL", 1.1, "general" },
    { "Bebidas", "Bebida energética", "250 mL", 1.8, "general" },
    { "Limpieza", "Alcohol isopropílico", "250 mL|500 mL", 1.4, "general" },
    { "Limpieza", "Agua oxigenada", "120 mL", 0.9, "general" },
    { "Limpieza", "Cloro", "1 L", 1.2, "general" },
    { "Limpieza", "Detergente en polvo", "500 g|1 kg", 2.4, "general" },
    { "Limpieza", "Lavaplatos líquido", "500 mL", 1.9, "general" },
    { "Limpieza", "Desinfectante multiuso", "1 L", 2.2, "general" },
    { "Limpieza", "Papel higiénico", "x 4|x 12", 2.5, "general" },
    { "Limpieza", "Servilletas", "x 100", 1.0, "general" },
    { "Primeros auxilios", "Curitas", "x 20|x 100", 1.3, "general" },
    { "Primeros auxilios", "Gasa estéril", "x 10", 1.5, "general" },
    { "Primeros auxilios", "Algodón", "50 g|100 g", 1.1, "general" },
    { "Primeros auxilios", "Venda elástica", "5 cm|10 cm", 1.6, "general" },
    { "Primeros auxilios", "Cinta adhesiva médica", "1,25 cm x 5 m", 1.2, "general" },
    { "Primeros auxilios", "Termómetro digital", "unidad", 4.9, "general" },
    { "Primeros auxilios", "Tapabocas", "x 10|x 50", 1.5, "general" },
    { "Primeros auxilios", "Guantes de látex", "x 100", 7.8, "general" },
    { "Primeros auxilios", "Jeringa desechable", "3 mL|5 mL", 0.3, "general" },
    { "Cosméticos", "Esmalte de uñas", "15 mL", 2.1, "general" },
    { "Cosméticos", "Quitaesmalte", "120 mL", 1.6, "general" },
    { "Cosméticos", "Labial hidratante", "4 g", 2.3, "general" },
    { "Cosméticos", "Crema para peinar", "300 mL", 3.5, "general" },
    { "Cosméticos", "Gel fijador", "250 g", 2.6, "general" },
    { "Cosméticos", "Tinte para el cabello", "kit", 6.9, "general" },
    { "Cosméticos", "Desmaquillante", "200 mL", 4.2, "general" },
    { "Cosméticos", "Colonia", "100 mL", 8.5, "general" },
    { "Misceláneos", "Pilas AA", "x 2|x 4", 2.2, "general" },
    { "Misceláneos", "Pilas AAA", "x 4", 2.4, "general" },
    { "Misceláneos", "Encendedor", "unidad", 0.8, "general" },
    { "Misceláneos", "Lentes de lectura", "+1,5|+2,5", 6.5, "general" },
};

// Crossed with each shop item and size: 12 brands and the two sizes of "Champú" give 24 possible
// products.
const char* const shopBrands[] = {
    "Brisa",
    "Nube",
    "Aurora",
    "Tepuy",
    "Caribeña",
    "Sol de Oriente",
    "Montaña Alta",
    "Del Lago",
    "Pétalo",
    "Cristal",
    "Llanura",
    "Cumbre",
};

// The two lists of first names are kept apart so that prescribers() can match the title to the
// name. Customers and prescribers both draw from them, and the customers' first names also go into
// e-mail addresses.
const char* const womenNames[] = {
    "María",
    "Ana",
    "Luisa",
    "Carmen",
    "Rosa",
    "Yolanda",
    "Gabriela",
    "Andreína",
    "Daniela",
    "Valentina",
    "Mariana",
    "Yusmary",
    "Carolina",
    "Beatriz",
    "Isabel",
    "Josefina",
    "Milagros",
    "Elena",
    "Victoria",
    "Fabiola",
};
const char* const menNames[] = {
    "José",
    "Luis",
    "Carlos",
    "Pedro",
    "Jesús",
    "Miguel",
    "Rafael",
    "Jorge",
    "Alejandro",
    "Andrés",
    "Ricardo",
    "Juan",
    "Francisco",
    "Daniel",
    "Gustavo",
    "Héctor",
    "Manuel",
    "Eduardo",
    "Antonio",
    "Óscar",
};
// Drawn twice per person, independently, so both surnames can be the same. Entries must not
// contain spaces, because the first one drawn becomes part of an e-mail address.
const char* const surnames[] = {
    "González",
    "Rodríguez",
    "Pérez",
    "Hernández",
    "García",
    "Martínez",
    "López",
    "Díaz",
    "Sánchez",
    "Romero",
    "Ramírez",
    "Torres",
    "Rojas",
    "Flores",
    "Medina",
    "Castillo",
    "Mendoza",
    "Guerrero",
    "Blanco",
    "Suárez",
    "Briceño",
    "Colmenares",
    "Urdaneta",
    "Villalobos",
    "Chacón",
    "Marcano",
    "Bastidas",
    "Salazar",
};
// Entries leave out the city, as customers() appends ", Valencia" to whichever one it picks.
const char* const streets[] = {
    "Av. Bolívar Norte",
    "Calle Páez",
    "Av. Cedeño",
    "Urb. El Viñedo, calle 137",
    "Av. Lara",
    "Urb. Prebo, calle 5",
    "Av. Andrés Eloy Blanco",
    "Urb. Los Mangos, calle Caracas",
    "Av. Michelena",
    "Urb. Trigal Norte, av. Carabobo",
};
const char* const companyWords[] = {
    "Inversiones",
    "Distribuidora",
    "Servicios",
    "Corporación",
    "Suministros",
    "Consultores",
};
const char* const companyNames[] = {
    "Los Guayabos",
    "El Morichal",
    "Tacarigua",
    "Cabriales",
    "Río Cabriales",
    "La Isabelica",
    "Guataparo",
    "San Diego",
    "Naguanagua",
    "Los Samanes",
};

// The type decides where customers() puts the name: "allergy" goes into the allergies text and any
// other value into the chronic conditions text.
struct ConditionSpec
{
    const char* type;
    const char* name;
};
const ConditionSpec conditionSpecs[] = {
    { "allergy", "Penicilina" },
    { "allergy", "Sulfonamidas" },
    { "allergy", "AINEs" },
    { "allergy", "Ácido acetilsalicílico" },
    { "allergy", "Látex" },
    { "allergy", "Yodo" },
    { "allergy", "Cefalosporinas" },
    { "allergy", "Mariscos" },
    { "allergy", "Lactosa" },
    { "chronic", "Hipertensión arterial" },
    { "chronic", "Diabetes tipo 2" },
    { "chronic", "Asma" },
    { "chronic", "Hipotiroidismo" },
    { "chronic", "Dislipidemia" },
    { "chronic", "Insuficiencia renal" },
    { "chronic", "Epilepsia" },
    { "chronic", "Artritis reumatoide" },
    { "chronic", "Depresión" },
    { "chronic", "Embarazo" },
};

const char* const specialties[] = {
    "Medicina general",
    "Medicina interna",
    "Pediatría",
    "Cardiología",
    "Ginecología y obstetricia",
    "Traumatología",
    "Neurología",
    "Psiquiatría",
    "Dermatología",
    "Endocrinología",
    "Neumonología",
};

// Splits a "|"-separated table field and keeps the order, on which the price steps depend. Even an
// empty text gives a list with one empty entry, so callers can rely on at least one option per
// row.
QStringList split(const char* text)
{
    return QString::fromUtf8(text).split(u'|');
}

// The tablet count of a presentation ("... x 30 tabletas"), 0 when it has none.
int tabletCount(const QString& presentation)
{
    // Only the plural words count: "500 mg x 20 tabletas" gives 20, while "400 mg x 1 tableta",
    // syrups and ampoules give 0. The pattern is static because it is needed once per medicine and
    // compiling it each time would be wasteful.
    static const QRegularExpression pattern(u"x (\\d+) (tabletas|cápsulas|grageas)"_s);
    const auto match = pattern.match(presentation);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// Venezuelan bank holidays of a year: fixed dates and those that move with Easter.
QList<QPair<QDate, QString>> bankHolidaysOf(int year)
{
    // The well-known Gregorian Easter computation in whole numbers, where each division drops its
    // remainder on purpose. For 2024: a = 10, b = 20, c = 24, h = 4, l = 5 and m = 0.
    const int a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
    const int f = (b + 8) / 25, g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7, m = (a + 11 * h + 22 * l) / 451;
    // The sum h + l - 7m + 114 holds month and day together. For 2024 it is 123: divided by 31 it
    // gives month 3, and the remainder 30 plus one gives day 31, so Easter falls on 31 March.
    const QDate easter(year, (h + l - 7 * m + 114) / 31, ((h + l - 7 * m + 114) % 31) + 1);
    // Carnival and Holy Week are offsets from Easter: for 2024 they fall on 12 and 13 February and
    // on 28 and 29 March. The list is not strictly sorted, since Easter can come after 19 April,
    // and two entries can share a date: in 2019 Good Friday was 19 April.
    return {
        { QDate(year, 1, 1), u"Año Nuevo"_s },
        { easter.addDays(-48), u"Lunes de Carnaval"_s },
        { easter.addDays(-47), u"Martes de Carnaval"_s },
        { easter.addDays(-3), u"Jueves Santo"_s },
        { easter.addDays(-2), u"Viernes Santo"_s },
        { QDate(year, 4, 19), u"Declaración de la Independencia"_s },
        { QDate(year, 5, 1), u"Día del Trabajador"_s },
        { QDate(year, 6, 24), u"Batalla de Carabobo"_s },
        { QDate(year, 7, 5), u"Día de la Independencia"_s },
        { QDate(year, 7, 24), u"Natalicio del Libertador"_s },
        { QDate(year, 10, 12), u"Día de la Resistencia Indígena"_s },
        { QDate(year, 12, 24), u"Víspera de Navidad"_s },
        { QDate(year, 12, 25), u"Navidad"_s },
        { QDate(year, 12, 31), u"Fin de año"_s },
    };
}

// Replaces accented letters, then lowers the case: "José.Hernández" becomes "jose.hernandez". The
// name is taken by value because it is changed in place.
QString lowerAscii(QString text)
{
    // Plain ASCII for e-mail addresses: drop accents the simple way.
    static const QHash<QChar, QChar> plain { { u'á', u'a' }, { u'é', u'e' }, { u'í', u'i' }, { u'ó', u'o' },
        { u'ú', u'u' }, { u'ñ', u'n' }, { u'Á', u'a' }, { u'É', u'e' }, { u'Í', u'i' }, { u'Ó', u'o' }, { u'Ú', u'u' },
        { u'Ñ', u'n' } };
    // A character without an entry in the table is its own default and passes through unchanged. A
    // new name with another accent, such as ü, therefore needs an entry above to come out as plain
    // ASCII.
    for (auto& ch : text)
        ch = plain.value(ch, ch);
    return text.toLower();
}

// Holds what the sections share while one data set is built: the random stream, the branch ids,
// the lookup tables for repeated records and the product counter. An object is good for a single
// run(), because these members are not reset and a second run would carry on from them.
class Generator
{
public:
    explicit Generator(const DemoDataOptions& options)
        : m_options(options)
        , m_random(options.seed)
    { }

    // The order of the calls is part of the result. organisation() must come before users() and
    // lots(), clinicalConditions() before customers(), and the three product sections before
    // lots(). Swapping even independent sections would give the records other ids, as they all
    // draw from one stream.
    DemoData run()
    {
        DemoData data;
        data.tenantSubdomain = m_options.tenantSubdomain;
        data.tenantName = u"Farmacia Santa Elena"_s;
        organisation(data);
        users(data);
        clinicalConditions(data);
        pharmacyProducts(data);
        shopProducts(data);
        services(data);
        lots(data);
        customers(data);
        prescribers(data);
        rates(data);
        paymentMethods(data);
        // Fixed settings that take no draws, so changing them leaves the other records alone.
        // Percentages are JSON numbers, but the on/off settings are the strings "true" and
        // "false", so code that reads them has to compare text and not expect a boolean.
        data.config = QJsonObject {
            { u"iva_general_pct"_s, 16 },
            { u"iva_reduced_pct"_s, 8 },
            { u"igtf_pct"_s, 3 },
            { u"pos_sell_by_weight"_s, u"false"_s },
            { u"change_rounding_policy"_s, u"store"_s },
            { u"min_givable_denomination:VES"_s, 1 },
            { u"pos_terminal_asks_account"_s, u"true"_s },
            { u"pos_terminal_batch_acquirer"_s, u"platco"_s },
        };
        return data;
    }

private:
    // Gives a timestamp the stated number of days before the reference date, at a random minute
    // from 12:00 to 22:00 UTC. Three days before 10 March with a draw of 750 gives 7 March, 12:30.
    // Each call takes one draw.
    QString moment(int daysBefore)
    {
        return isoMoment(m_options.referenceDate.addDays(-daysBefore), m_random.between(12 * 60, 22 * 60));
    }

    void organisation(DemoData& data)
    {
        struct BranchSpec
        {
            QString name, address, phone, cityState;
            bool withholding;
        };
        // The position in this list is the branch number that tills and users refer to below, so
        // new branches belong at the end. Both branches share one legal entity and tax number and
        // differ in name, address, phone and the withholding flag.
        const QList<BranchSpec> specs {
            { u"Farmacia Santa Elena Centro"_s, u"Av. Bolívar Norte, C.C. Camoruco, local 12"_s, u"0241-8245510"_s,
                u"Valencia, Carabobo"_s, true },
            { u"Farmacia Santa Elena Los Mangos"_s, u"Urb. Los Mangos, av. Carabobo con calle 137"_s, u"0241-8213377"_s,
                u"Valencia, Carabobo"_s, false },
        };
        for (const auto& spec : specs) {
            const auto id = m_random.uuid();
            // Kept apart from the JSON so that terminals, users and lots can refer to a branch by
            // its position.
            m_branchIds.append(id);
            data.branches.append(QJsonObject {
                { u"id"_s, id },
                { u"name"_s, spec.name },
                { u"rif"_s, u"J-41234567-8"_s },
                { u"address"_s, spec.address },
                { u"phone"_s, spec.phone },
                { u"email"_s, u"contacto@santaelena.example"_s },
                { u"legalName"_s, u"Farmacia Santa Elena, C.A."_s },
                { u"cityState"_s, spec.cityState },
                { u"isActive"_s, true },
                { u"isWithholdingAgent"_s, spec.withholding },
                { u"logoBase64"_s, QJsonValue::Null },
                { u"stampBase64"_s, QJsonValue::Null },
            });
        }

        const QString codeAlphabet = u"ABCDEFGHJKLMNPQRSTUVWXYZ23456789"_s;
        auto pairingCode = [&] {
            QString code;
            // Eleven characters in the pattern XXX-XXX-XXX: the dashes sit at positions 3 and 7
            // and take no draw, the other nine cost one draw each.
            for (int i = 0; i < 11; ++i)
                code += i == 3 || i == 7 ? QChar(u'-') : codeAlphabet[m_random.between(0, codeAlphabet.size() - 1)];
            return code;
        };
        const struct
        {
            int branch;
            const char16_t* code;
            const char16_t* name;
            bool active;
        } tills[] = {
            { 0, u"CAJA-01", u"Caja 1", true },
            { 0, u"CAJA-02", u"Caja 2", true },
            { 1, u"CAJA-03", u"Caja 1 Los Mangos", true },
            { 1, u"CAJA-04", u"Caja 2 Los Mangos (fuera de servicio)", false },
        };
        // The series runs on across branches, from 1 to 4 in table order, and does not restart for
        // the second branch. Inactive tills take a number too, so inserting a till in the middle
        // renumbers those after it.
        int series = 1;
        for (const auto& till : tills) {
            DemoTerminal terminal;
            terminal.id = m_random.uuid();
            terminal.branchId = m_branchIds[till.branch];
            terminal.code = QString::fromUtf16(till.code);
            terminal.name = QString::fromUtf16(till.name);
            terminal.isActive = till.active;
            terminal.series = series++;
            terminal.pairingCode = pairingCode();
            data.terminals.append(terminal);
        }
    }

    void users(DemoData& data)
    {
        const QStringList cashier { u"pos.sell"_s, u"cash.open"_s };
        const QStringList supervisor { u"pos.sell"_s, u"pos.void"_s, u"pos.line.remove"_s, u"pos.discount.override"_s,
            u"pos.return"_s, u"pos.vuelto"_s, u"cash.open"_s, u"cash.adjust"_s };
        const QStringList pharmacist { u"pos.sell"_s, u"pos.return"_s, u"prescriptions.manage"_s,
            u"controlados.dispense"_s, u"cash.open"_s };
        const QStringList support { u"admin.config"_s, u"equipos.install"_s };
        // The administrator gets the union of the three lists. They overlap, for example in the
        // right to sell and to open the cash drawer, hence the removal of duplicates.
        QStringList everything = supervisor + pharmacist + support;
        everything.removeDuplicates();

        struct UserSpec
        {
            QString username, fullName, role;
            QStringList permissions;
            QString password, pin;
            QStringList branches;
            bool active;
        };
        // The braces follow the field order of UserSpec. An empty pair near the end means no PIN
        // or no listed branches, depending on its position, so count the fields when adding a row.
        // The branch entries need organisation() to have run.
        const QList<UserSpec> specs {
            { u"admin"_s, u"Administración Santa Elena"_s, u"administrador"_s, everything, u"admin1234"_s, u"9999"_s,
                {}, true },
            { u"maria.gonzalez"_s, u"María González"_s, u"cajero"_s, cashier, u"caja1234"_s, {}, { m_branchIds[0] },
                true },
            { u"jose.perez"_s, u"José Pérez"_s, u"cajero"_s, cashier, u"caja1234"_s, {}, {}, true },
            { u"luisa.rojas"_s, u"Luisa Rojas"_s, u"cajero"_s, cashier, u"caja1234"_s, {}, {}, true },
            { u"ana.medina"_s, u"Ana Medina"_s, u"cajero"_s, cashier, u"caja1234"_s, {}, { m_branchIds[1] }, true },
            { u"pedro.blanco"_s, u"Pedro Blanco"_s, u"cajero"_s, cashier, u"caja1234"_s, {}, {}, false },
            { u"carlos.rodriguez"_s, u"Carlos Rodríguez"_s, u"supervisor"_s, supervisor, u"super1234"_s, u"1234"_s, {},
                true },
            { u"yolanda.suarez"_s, u"Yolanda Suárez"_s, u"supervisor"_s, supervisor, u"super1234"_s, u"5678"_s, {},
                true },
            { u"dra.mendoza"_s, u"Dra. Carmen Mendoza"_s, u"farmaceutico"_s, pharmacist, u"farma1234"_s, u"2468"_s, {},
                true },
            { u"soporte"_s, u"Soporte Técnico"_s, u"soporte"_s, support, u"soporte1234"_s, u"8080"_s, {}, true },
            { u"almacen"_s, u"Almacén Central"_s, u"almacenista"_s, { u"inventory.read"_s }, u"almacen1234"_s, {}, {},
                true },
        };
        QHash<QString, QString> roleIds;
        for (const auto& spec : specs) {
            DemoUser user;
            user.id = m_random.uuid();
            user.username = spec.username;
            user.email = spec.username + u"@santaelena.example"_s;
            user.fullName = spec.fullName;
            // The first user with a role creates its id and later users with the same role reuse
            // it, so the three supervisors and cashiers of a kind can be recognised as sharing one
            // role.
            if (!roleIds.contains(spec.role))
                roleIds.insert(spec.role, m_random.uuid());
            user.roleId = roleIds.value(spec.role);
            user.roleName = spec.role;
            user.permissions = spec.permissions;
            user.authorizedBranchIds = spec.branches;
            user.isActive = spec.active;
            user.password = spec.password;
            // The 16 bytes are the salt, which is the size bcrypt expects. Taking it from the
            // seeded stream lets the hash repeat between runs. The cost option sets how long this
            // step takes, one step up doubling the time, but it does not change the number of
            // draws.
            user.passwordHash = bcryptHash(spec.password, m_options.bcryptCost, m_random.bytes(16));
            user.pin = spec.pin;
            // Without a PIN the hash stays unset and no salt is drawn. Giving a PIN to a user who
            // had none therefore shifts the ids and values of all that is generated afterwards.
            if (!spec.pin.isEmpty())
                user.pinHash = bcryptHash(spec.pin, m_options.bcryptCost, m_random.bytes(16));
            data.users.append(user);
        }
    }

    // Turns the fixed table into records with ids. It must leave the array filled, because
    // customers() picks from it without checking whether it is empty.
    void clinicalConditions(DemoData& data)
    {
        for (const auto& spec : conditionSpecs) {
            const QJsonObject condition {
                { u"id"_s, m_random.uuid() },
                { u"type"_s, QString::fromUtf8(spec.type) },
                { u"name"_s, QString::fromUtf8(spec.name) },
                { u"isSeed"_s, true },
                { u"isActive"_s, true },
            };
            data.clinicalConditions.append(condition);
        }
    }

    // Creates the record the first time a name is asked for and returns the same one from then on,
    // so products of one category share its id. The id is drawn at that first request, which makes
    // it depend on the order in which names turn up.
    QJsonObject category(const QString& name)
    {
        if (!m_categories.contains(name))
            m_categories.insert(name, QJsonObject { { u"id"_s, m_random.uuid() }, { u"name"_s, name } });
        return m_categories.value(name);
    }

    // Works like category(), with a table of its own: a brand and a category of the same name
    // would still be two records with different ids.
    QJsonObject brand(const QString& name)
    {
        if (!m_brands.contains(name))
            m_brands.insert(name, QJsonObject { { u"id"_s, m_random.uuid() }, { u"name"_s, name } });
        return m_brands.value(name);
    }

    // Also creates on first use, and only then looks at the code and the uses; later calls with
    // the same name get the stored record whatever they pass. The caller therefore has to settle
    // which code belongs to a name before the first call.
    QJsonObject ingredient(const QString& name, const QString& atc, const QStringList& uses)
    {
        if (!m_ingredients.contains(name)) {
            QJsonArray therapeuticUses;
            for (const auto& use : uses) {
                // Uses are shared between ingredients: "Analgésico" keeps one id, whether it comes
                // from "Acetaminofén" or from "Ibuprofeno".
                if (!m_uses.contains(use))
                    m_uses.insert(use, m_random.uuid());
                therapeuticUses.append(QJsonObject { { u"id"_s, m_uses.value(use) }, { u"name"_s, use } });
            }
            m_ingredients.insert(name,
                QJsonObject { { u"id"_s, m_random.uuid() }, { u"name"_s, name }, { u"atcCode"_s, atc },
                    { u"therapeuticUses"_s, therapeuticUses } });
        }
        return m_ingredients.value(name);
    }

    // Lists the main barcode first and marks it as primary. The optional second one is built from
    // the product counter, so product() has to raise the counter before it calls this.
    QJsonArray barcodes(const QString& primary, bool withSecond)
    {
        QJsonArray list { QJsonObject {
            { u"id"_s, m_random.uuid() }, { u"barcode"_s, primary }, { u"isPrimary"_s, true } } };
        if (withSecond) {
            // Nine digits after the prefix make up the twelve that ean13() needs. Product 1 gives
            // 789100000001 and, with its check digit, 7891000000014; the other prefix keeps these
            // codes apart from the primary ones.
            const auto second = ean13(u"789"_s + QString::number(100000000 + m_products).right(9));
            list.append(
                QJsonObject { { u"id"_s, m_random.uuid() }, { u"barcode"_s, second }, { u"isPrimary"_s, false } });
        }
        return list;
    }

    // Builds the fields common to medicines, shop goods and services with neutral defaults, which
    // the callers then overwrite where they know better. The stock starts at 0 and is filled in by
    // lots().
    QJsonObject product(const QString& code, const QString& description, const QString& shortName,
        const QJsonObject& categoryRecord, const QJsonObject& brandRecord, const QString& presentation,
        const QString& taxType, double price)
    {
        // Counts on across all three product sections, so barcodes differ between them even though
        // each section numbers its internal codes from 1.
        ++m_products;
        // Three, four and five digits make twelve. The 1000 and 100000 are added to keep leading
        // zeros: product 1 gives 1001 and 00001, so 759100100001 before the check digit. The last
        // five digits alone tell the first 100000 products apart.
        const auto primary = ean13(u"759"_s + QString::number(1000 + m_products % 9000).right(4)
            + QString::number(100000 + m_products).right(5));
        QJsonObject record {
            { u"id"_s, m_random.uuid() },
            { u"ean"_s, primary },
            { u"internalCode"_s, code },
            { u"description"_s, description },
            { u"shortName"_s, shortName },
            { u"categoryId"_s, categoryRecord.value(u"id"_s) },
            { u"category"_s, categoryRecord },
            { u"brandId"_s, brandRecord.value(u"id"_s) },
            { u"brand"_s, brandRecord },
            { u"presentation"_s, presentation },
            { u"taxType"_s, taxType },
            { u"pmvpUsd"_s, QJsonValue::Null },
            { u"requiresRecipe"_s, false },
            { u"isControlled"_s, false },
            { u"isAntibiotic"_s, false },
            { u"unitOfMeasure"_s, u"UND"_s },
            { u"isActive"_s, !m_random.chance(0.015) },
            { u"currentPriceUsd"_s, price },
            { u"activeIngredients"_s, QJsonArray {} },
            { u"totalStock"_s, 0 },
            { u"sellsFractioned"_s, false },
            { u"unitsPerPackage"_s, QJsonValue::Null },
            { u"productType"_s, QJsonValue::Null },
            { u"isChronicUse"_s, false },
            { u"dailyDose"_s, QJsonValue::Null },
            { u"barcodes"_s, barcodes(primary, m_random.chance(0.15)) },
            { u"proximosPrecios"_s, QJsonArray {} },
            { u"updatedAt"_s, moment(m_random.between(0, 120)) },
        };
        // About 3 % of the products carry one announced price, which takes effect 2 to 20 days
        // after the reference date at 04:00 UTC. It is 3 to 13 % above the current one: 2.00 with
        // a draw of 0.5 becomes 2.16.
        if (m_random.chance(0.03)) {
            const auto from = m_options.referenceDate.addDays(m_random.between(2, 20));
            record.insert(u"proximosPrecios"_s,
                QJsonArray { QJsonObject { { u"desde"_s, isoMoment(from, 4 * 60) },
                    { u"priceUsd"_s, cents(price * (1.03 + 0.1 * m_random.uniform())) } } });
        }
        return record;
    }

    // Lists every possible medicine, shuffles the list and takes the first ones. That way no
    // combination of medicine, laboratory and presentation appears twice, which picking at random
    // each time could not ensure without a check.
    void pharmacyProducts(DemoData& data)
    {
        struct Combination
        {
            int ingredient;
            int laboratory;
            int presentation;
        };
        QList<Combination> combinations;
        const int ingredientCount = static_cast<int>(std::size(ingredientSpecs));
        for (int i = 0; i < ingredientCount; ++i) {
            const int presentations = static_cast<int>(split(ingredientSpecs[i].presentations).size());
            for (int lab = 0; lab < static_cast<int>(std::size(laboratories)); ++lab) {
                for (int p = 0; p < presentations; ++p)
                    combinations.append({ i, lab, p });
            }
        }
        m_random.shuffle(combinations);
        // Asking for more medicines than there are combinations gives all of them, so the result
        // can be shorter than the option says.
        const auto count = std::min<qsizetype>(m_options.pharmacyProducts, combinations.size());

        // Finds the row of a single generic when it turns up inside a combination. The pointers
        // lead into the constant table, which outlives them.
        QHash<QString, const IngredientSpec*> byName;
        for (const auto& spec : ingredientSpecs)
            byName.insert(QString::fromUtf8(spec.name), &spec);

        for (qsizetype n = 0; n < count; ++n) {
            const auto& combination = combinations[n];
            const auto& spec = ingredientSpecs[combination.ingredient];
            const auto name = QString::fromUtf8(spec.name);
            const auto presentation = split(spec.presentations)[combination.presentation];
            const auto lab = QString::fromUtf8(laboratories[combination.laboratory]);
            // The base price is scaled by 0.75 to 1.45 and raised by 15 % per presentation step.
            // "Naproxeno" at 3.0 in its second presentation with a draw of 0 gives 3.0 x 0.75 x
            // 1.15 = 2.5875, rounded to 2.59.
            const auto price
                = cents(spec.price * (0.75 + 0.7 * m_random.uniform()) * (1.0 + 0.15 * combination.presentation));

            // Codes run from MED-00001, and lots() recognises medicines by that prefix. The short
            // name keeps the first word of the name and the first two of the presentation: "Ácido
            // mefenámico" with "500 mg x 10 tabletas" becomes "Ácido 500 mg".
            auto record
                = product(u"MED-%1"_s.arg(n + 1, 5, 10, QLatin1Char('0')), name + u' ' + presentation + u' ' + lab,
                    name.section(u' ', 0, 0) + u' ' + presentation.section(u' ', 0, 1),
                    category(QString::fromUtf8(therapeuticCategory(spec.atc[0]))), brand(lab), presentation,
                    u"exempt"_s, price);

            // A combination of generics lists each one, with its own code where it has one.
            QJsonArray ingredients;
            for (const auto& part : name.split(u" + "_s)) {
                // The lookup gives null for a part without a row of its own. "Ácido clavulánico"
                // thus takes the code and uses of the combination, whereas "Hidroclorotiazida" in
                // the losartan combination keeps C03AA03 from its own row.
                const auto* own = byName.value(part);
                const auto entry = own ? ingredient(part, QString::fromUtf8(own->atc), split(own->uses))
                                       : ingredient(part, QString::fromUtf8(spec.atc), split(spec.uses));
                ingredients.append(QJsonObject { { u"activeIngredient"_s, entry } });
            }
            // From here on the neutral defaults set by product() are replaced with what the table
            // row says; insert() overwrites a key that is already there.
            record.insert(u"activeIngredients"_s, ingredients);
            record.insert(u"requiresRecipe"_s, (spec.flags & Recipe) != 0);
            record.insert(u"isControlled"_s, (spec.flags & Controlled) != 0);
            record.insert(u"isAntibiotic"_s, (spec.flags & Antibiotic) != 0);
            if (spec.flags & Chronic) {
                record.insert(u"isChronicUse"_s, true);
                record.insert(u"dailyDose"_s, spec.dailyDose);
            }
            // Roughly 30 % of the medicines get this second price, 10 to 30 % above the current
            // one and so not below it; for the rest it stays null.
            if (m_random.chance(0.3))
                record.insert(u"pmvpUsd"_s, cents(price * (1.1 + 0.2 * m_random.uniform())));
            // Only packs of at least 20 tablets, capsules or dragées can be sold in parts, and a
            // quarter of those are. A count of 0, as for syrups, fails the first test, and then no
            // random number is drawn at all.
            if (const int tablets = tabletCount(presentation); tablets >= 20 && m_random.chance(0.25)) {
                record.insert(u"sellsFractioned"_s, true);
                record.insert(u"unitsPerPackage"_s, tablets);
            }
            data.products.append(record);
        }
    }

    // Follows the same plan as pharmacyProducts(): list all combinations, shuffle, take the first
    // ones. Being a separate list, it has its own limit and its own numbering.
    void shopProducts(DemoData& data)
    {
        struct Combination
        {
            int item;
            int brand;
            int size;
        };
        QList<Combination> combinations;
        for (int i = 0; i < static_cast<int>(std::size(shopItemSpecs)); ++i) {
            const int sizes = static_cast<int>(split(shopItemSpecs[i].sizes).size());
            for (int b = 0; b < static_cast<int>(std::size(shopBrands)); ++b) {
                for (int s = 0; s < sizes; ++s)
                    combinations.append({ i, b, s });
            }
        }
        m_random.shuffle(combinations);
        const auto count = std::min<qsizetype>(m_options.shopProducts, combinations.size());
        for (qsizetype n = 0; n < count; ++n) {
            const auto& combination = combinations[n];
            const auto& spec = shopItemSpecs[combination.item];
            const auto name = QString::fromUtf8(spec.name);
            const auto size = split(spec.sizes)[combination.size];
            const auto brandName = QString::fromUtf8(shopBrands[combination.brand]);
            // The spread is 0.8 to 1.3 and each larger size adds 60 %. "Champú" at 3.8 in its
            // second size with a draw of 0 gives 3.8 x 0.8 x 1.6 = 4.864, rounded to 4.86.
            const auto price = cents(spec.price * (0.8 + 0.5 * m_random.uniform()) * (1.0 + 0.6 * combination.size));
            // The short name leaves out the brand, while the description has it. The MIS prefix is
            // what makes lots() treat the item as ordinary goods with a longer shelf life.
            data.products.append(product(u"MIS-%1"_s.arg(n + 1, 5, 10, QLatin1Char('0')),
                name + u' ' + brandName + u' ' + size, name + u' ' + size, category(QString::fromUtf8(spec.category)),
                brand(brandName), size, QString::fromUtf8(spec.taxType), price));
        }
    }

    // Services pass through product() like goods, to get the same fields, and are then stripped of
    // what only goods have. Their prices are fixed and not spread at random.
    void services(DemoData& data)
    {
        const struct
        {
            const char16_t* name;
            double price;
        } specs[] = {
            { u"Toma de tensión arterial", 1.0 },
            { u"Aplicación de inyección", 2.0 },
            { u"Glicemia capilar", 2.5 },
            { u"Nebulización", 3.0 },
        };
        int n = 0;
        for (const auto& spec : specs) {
            const auto name = QString::fromUtf16(spec.name);
            auto record = product(u"SRV-%1"_s.arg(++n, 4, 10, QLatin1Char('0')), name, name, category(u"Servicios"_s),
                brand(u"Farmacia Santa Elena"_s), u"servicio"_s, u"general"_s, spec.price);
            // product() has already built barcodes and may have marked the record inactive by
            // chance; these lines undo both, so all four services can be sold. The product type is
            // the mark by which lots() passes over them.
            record.insert(u"ean"_s, QJsonValue::Null);
            record.insert(u"barcodes"_s, QJsonArray {});
            record.insert(u"productType"_s, u"service"_s);
            record.insert(u"isActive"_s, true);
            data.products.append(record);
        }
    }

    // Gives each product its lots in each branch and adds up what can be sold. It has to run after
    // all product sections, since it reads their finished prices and codes and fills in their
    // stock.
    void lots(DemoData& data)
    {
        const auto today = m_options.referenceDate;
        for (qsizetype p = 0; p < data.products.size(); ++p) {
            // This is a copy of the array element. Changes to it reach the data set only through
            // the assignment at the end of the loop.
            auto record = data.products[p].toObject();
            if (record.value(u"productType"_s).toString() == u"service"_s)
                continue;
            const bool medicine = record.value(u"internalCode"_s).toString().startsWith(u"MED"_s);
            double stock = 0;
            for (const auto& branchId : m_branchIds) {
                const double roll = m_random.uniform();
                // One draw decides the number of lots in this branch: none in 6 % of cases, one in
                // 50 %, two in 30 % and three in 14 %. A product can therefore be missing from one
                // branch or from both.
                const int count = roll < 0.06 ? 0 : roll < 0.56 ? 1 : roll < 0.86 ? 2 : 3;
                for (int l = 0; l < count; ++l) {
                    // Medicines may have expired up to 20 days before the reference date, so the
                    // data holds expired lots as well. Other goods have at least 120 days left and
                    // so come out as YELLOW or GREEN.
                    const auto expiry
                        = today.addDays(medicine ? m_random.between(-20, 900) : m_random.between(120, 1400));
                    const auto daysLeft = today.daysTo(expiry);
                    // The limits belong to the better class: a lot that expires today is still
                    // RED, 89 days is RED, 90 is YELLOW, 179 is YELLOW and 180 is GREEN. The
                    // signal is worked out once against the reference date and stored.
                    const auto signal = daysLeft < 0 ? u"EXPIRED"_s
                        : daysLeft < 90              ? u"RED"_s
                        : daysLeft < 180             ? u"YELLOW"_s
                                                     : u"GREEN"_s;
                    const double quantity = m_random.between(1, medicine ? 60 : 48);
                    const auto status = m_random.chance(0.01) ? u"quarantine"_s : u"available"_s;
                    // Expired and quarantined lots are listed with their quantity but do not count
                    // as stock. The total can thus be 0 even though lots exist; otherwise it is
                    // the sum over both branches.
                    if (status == u"available"_s && signal != u"EXPIRED"_s)
                        stock += quantity;
                    // The lot number is L for medicines or S for other goods, then year and month
                    // of expiry, then three random digits: L2607412 for July 2026. It is not
                    // checked for repeats; the id is what identifies a lot.
                    data.lots.append(QJsonObject {
                        { u"id"_s, m_random.uuid() },
                        { u"productId"_s, record.value(u"id"_s) },
                        { u"branchId"_s, branchId },
                        { u"lotNumber"_s,
                            u"%1%2%3"_s.arg(medicine ? u'L' : u'S')
                                .arg(expiry.toString(u"yyMM"_s))
                                .arg(m_random.between(100, 999)) },
                        { u"expirationDate"_s, isoDate(expiry) },
                        { u"quantityAvailable"_s, quantity },
                        { u"salePrice"_s, record.value(u"currentPriceUsd"_s) },
                        { u"status"_s, status },
                        { u"expirySignal"_s, signal },
                    });
                }
            }
            record.insert(u"totalStock"_s, stock);
            data.products[p] = record;
        }
    }

    // Creates companies and private persons in one loop. The kind is settled first, because
    // document type, credit, birth date and discount all follow from it.
    void customers(DemoData& data)
    {
        QSet<int> documents;
        // Draws again until the number is new among all customers so far. This ends quickly only
        // while the range is far larger than the number of customers; the smallest range used here
        // has five million values.
        auto uniqueNumber = [&](int lo, int hi) {
            int number = 0;
            do
                number = m_random.between(lo, hi);
            while (documents.contains(number));
            documents.insert(number);
            return number;
        };
        for (int n = 0; n < m_options.customers; ++n) {
            // One draw splits the customers: below 0.1 a company (document type J), from 0.1 to
            // 0.15 a person with type E, and above that a person with type V, about 85 %. It is
            // tested twice, so the second limit includes the first.
            const double kind = m_random.uniform();
            QString fullName, docType, email;
            int number = 0;
            QString customerType = u"retail"_s;
            if (kind < 0.1) {
                fullName = QString::fromUtf8(m_random.pick(companyWords)) + u' '
                    + QString::fromUtf8(m_random.pick(companyNames)) + u", C.A."_s;
                docType = u"J"_s;
                number = uniqueNumber(300000000, 499999999);
                customerType = u"corporativo"_s;
                email = u"compras%1@empresa.example"_s.arg(n + 1);
            } else {
                const bool woman = m_random.chance(0.55);
                const auto first = QString::fromUtf8(woman ? m_random.pick(womenNames) : m_random.pick(menNames));
                const auto last = QString::fromUtf8(m_random.pick(surnames));
                fullName = first + u' ' + last + u' ' + QString::fromUtf8(m_random.pick(surnames));
                docType = kind < 0.15 ? u"E"_s : u"V"_s;
                // The ranges for J, E and V do not overlap, so a number alone already tells the
                // document type.
                number = docType == u"E"_s ? uniqueNumber(80000000, 84999999) : uniqueNumber(3000000, 32000000);
                customerType = m_random.chance(0.2) ? u"frecuente"_s : u"retail"_s;
                // About 60 % of the persons have an e-mail address. The running number at its end
                // keeps two people of the same name apart: the seventh customer could be
                // jose.gonzalez7.
                email = m_random.chance(0.6)
                    ? lowerAscii(first + u'.' + last) + QString::number(n + 1) + u"@correo.example"_s
                    : QString();
            }

            QJsonArray conditions;
            QStringList allergies, chronic;
            if (docType != u"J"_s && m_random.chance(0.25)) {
                const int count = m_random.between(1, 2);
                for (int c = 0; c < count; ++c) {
                    const auto condition = m_random.pick(data.clinicalConditions).toObject();
                    // The second pick may hit the same condition again and is then dropped, not
                    // repeated, so a customer meant to have two can end up with one.
                    if (conditions.contains(condition))
                        continue;
                    // Each condition is stored in two ways: as a full record in the array, and by
                    // name in one of the two texts built below. Both must be filled together to
                    // agree with each other.
                    conditions.append(condition);
                    (condition.value(u"type"_s).toString() == u"allergy"_s ? allergies : chronic)
                        .append(condition.value(u"name"_s).toString());
                }
            }

            // Companies get 200 to 1000 dollars in steps of ten at 30 days, and one in five
            // frequent customers gets 50 to 150 at 15 days. Everyone else has a limit of 0 but
            // still carries the default of 30 days.
            double creditLimit = 0;
            QJsonValue creditDays = 30;
            if (customerType == u"corporativo"_s) {
                creditLimit = m_random.between(20, 100) * 10.0;
            } else if (customerType == u"frecuente"_s && m_random.chance(0.2)) {
                creditLimit = m_random.between(5, 15) * 10.0;
                creditDays = 15;
            }
            // Going back 18 to 85 years and then up to 364 days more keeps each person at 18 or
            // over on the reference date. Companies have no birth date and take no draws for one.
            const auto birth = docType == u"J"_s
                ? QJsonValue(QJsonValue::Null)
                : QJsonValue(isoDate(
                    m_options.referenceDate.addYears(-m_random.between(18, 85)).addDays(-m_random.between(0, 364))));
            // The amounts and dates are kept consistent: the open balance is at most half the
            // credit limit and 0 without credit, and the update falls within the last 29 days
            // while the creation lies at least 30 days back. Empty texts are stored as null, not
            // as "".
            data.customers.append(QJsonObject {
                { u"id"_s, m_random.uuid() },
                { u"fullName"_s, fullName },
                { u"documentType"_s, docType },
                { u"documentNumber"_s, QString::number(number) },
                { u"phone"_s,
                    u"04%1-%2"_s.arg(m_random.pick(QList<int> { 12, 14, 16, 24, 26 }))
                        .arg(m_random.between(1000000, 9999999)) },
                { u"email"_s, email.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(email) },
                { u"address"_s, QString::fromUtf8(m_random.pick(streets)) + u", Valencia"_s },
                { u"customerType"_s, customerType },
                { u"allergies"_s,
                    allergies.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(allergies.join(u", "_s)) },
                { u"chronicConditions"_s,
                    chronic.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(chronic.join(u", "_s)) },
                { u"birthDate"_s, birth },
                { u"isActive"_s, !m_random.chance(0.02) },
                { u"creditLimitUsd"_s, creditLimit },
                { u"creditDays"_s, creditDays },
                { u"defaultDiscountPercent"_s,
                    customerType == u"corporativo"_s ? QJsonValue(m_random.chance(0.5) ? 5 : 10)
                                                     : QJsonValue(QJsonValue::Null) },
                { u"outstandingBalanceUsd"_s, creditLimit > 0 ? cents(creditLimit * 0.5 * m_random.uniform()) : 0.0 },
                { u"storeCreditUsd"_s, m_random.chance(0.05) ? cents(1 + 19 * m_random.uniform()) : 0.0 },
                { u"clinicalConditions"_s, conditions },
                { u"refillRemindersOptOut"_s, m_random.chance(0.1) },
                { u"createdAt"_s, moment(m_random.between(30, 900)) },
                { u"updatedAt"_s, moment(m_random.between(0, 29)) },
            });
        }
    }

    // Makes a fixed number of 40 prescribers, which no option changes. The draw for the sex picks
    // both the list of first names and the title, so "Dra." goes with a name from the women's
    // list.
    void prescribers(DemoData& data)
    {
        for (int n = 0; n < 40; ++n) {
            const bool woman = m_random.chance(0.5);
            const auto name = QString::fromUtf8(woman ? m_random.pick(womenNames) : m_random.pick(menNames)) + u' '
                + QString::fromUtf8(m_random.pick(surnames)) + u' ' + QString::fromUtf8(m_random.pick(surnames));
            data.prescribers.append(QJsonObject {
                { u"id"_s, m_random.uuid() },
                { u"fullName"_s, (woman ? u"Dra. "_s : u"Dr. "_s) + name },
                { u"mppsNumber"_s, QString::number(m_random.between(30000, 180000)) },
                { u"nationalId"_s, QString::number(m_random.between(4000000, 25000000)) },
                { u"specialty"_s, QString::fromUtf8(m_random.pick(specialties)) },
                { u"isActive"_s, true },
            });
        }
    }

    void rates(DemoData& data)
    {
        const auto today = m_options.referenceDate;
        QSet<QDate> holidays;
        // The past year is needed because the rates reach 45 days back, possibly across New Year,
        // and the coming year because the next business day may lie in January. Only the current
        // and the coming year are published in the data.
        for (int year = today.year() - 1; year <= today.year() + 1; ++year) {
            for (const auto& [date, name] : bankHolidaysOf(year)) {
                // The set drops repeated dates, so holidays that coincide do no harm to the test
                // below, while the published list keeps both names.
                holidays.insert(date);
                if (year >= today.year())
                    data.bankHolidays.append(QJsonObject { { u"date"_s, isoDate(date) }, { u"name"_s, name } });
            }
        }
        // Qt numbers the days from Monday = 1 to Sunday = 7, so up to 5 means a weekday.
        auto businessDay = [&](const QDate& date) { return date.dayOfWeek() <= 5 && !holidays.contains(date); };

        // Today's rate and the next business day's, published the afternoon before, and the past weeks.
        QDate next = today.addDays(1);
        // Stops at the first business day after today, not counting today: from a Friday this is
        // normally Monday, and over a holiday it moves further.
        while (!businessDay(next))
            next = next.addDays(1);
        double usd = 300.0;
        for (QDate day = today.addDays(-45); day <= next; day = day.addDays(1)) {
            // Days without business get no row and leave the rate unchanged. If the reference date
            // itself is a weekend or holiday, it has no rate of its own, and the latest earlier
            // row is the last one before it.
            if (!businessDay(day))
                continue;
            // The rate climbs by 0.1 to 0.3 % per business day; a draw of 0.5 turns 300 into
            // 300.6. The walk goes on with the unrounded value, and rounding to four decimals
            // happens only in the stored row.
            usd *= 1.0 + 0.002 + 0.002 * (m_random.uniform() - 0.5);
            // The euro is derived from the day's dollar rate with a fresh factor of 1.07 to 1.09,
            // so it can dip from one day to the next even though the dollar rises.
            const double eur = usd * (1.07 + 0.02 * m_random.uniform());
            for (const auto& [currency, rate] : { std::pair { u"USD"_s, usd }, std::pair { u"EUR"_s, eur } }) {
                data.exchangeRates.append(QJsonObject {
                    { u"id"_s, m_random.uuid() },
                    { u"currencyFrom"_s, currency },
                    { u"currencyTo"_s, u"VES"_s },
                    { u"source"_s, u"BCV"_s },
                    { u"rate"_s, std::floor(rate * 10000.0 + 0.5) / 10000.0 },
                    { u"effectiveDate"_s, isoDate(day) },
                    { u"isOverridden"_s, false },
                    { u"createdAt"_s, isoMoment(day.addDays(-1), 20 * 60) },
                });
            }
        }
    }

    // Creates the bank accounts first, because the payment methods refer to them by position.
    void paymentMethods(DemoData& data)
    {
        struct AccountSpec
        {
            const char16_t* bank;
            const char16_t* code;
            const char16_t* currency;
        };
        const AccountSpec accounts[] = {
            { u"Banco Andino", u"0901", u"VES" },
            { u"Banco del Orinoco", u"0902", u"VES" },
            { u"Banco Litoral", u"0903", u"USD" },
        };
        QStringList accountIds;
        for (const auto& spec : accounts) {
            const auto id = m_random.uuid();
            accountIds.append(id);
            // The account number starts with the four-digit bank code and is filled up with 16
            // random digits to 20.
            QString number = QString::fromUtf16(spec.code);
            while (number.size() < 20)
                number += QString::number(m_random.between(0, 9));
            data.bankAccounts.append(QJsonObject {
                { u"id"_s, id },
                { u"bank"_s, QString::fromUtf16(spec.bank) },
                { u"sudebanCode"_s, QString::fromUtf16(spec.code) },
                { u"accountNumber"_s, number },
                { u"currency"_s, QString::fromUtf16(spec.currency) },
                { u"accountType"_s, u"corriente"_s },
                { u"holderName"_s, u"Farmacia Santa Elena, C.A."_s },
                { u"holderDoc"_s, u"J-41234567-8"_s },
                { u"phone"_s, u"0414-4102030"_s },
                { u"isActive"_s, true },
            });
        }

        // Which methods carry the tax flag or ask for a reference is set row by row and not
        // derived from the currency: CREDITO_FAVOR is in dollars like ZELLE but has neither.
        struct MethodSpec
        {
            const char16_t* code;
            const char16_t* label;
            const char16_t* currency;
            const char16_t* kind;
            bool igtf, reference, last4;
            // Position in the accounts table above, not an id: ZELLE has 2, the dollar account.
            // Reordering the accounts would silently link methods to another bank.
            int account; // -1: none
            const char16_t* driver;
            QJsonValue fiscalMedium;
        };
        const MethodSpec methods[] = {
            { u"EFECTIVO_BS", u"Efectivo (Bs)", u"VES", u"efectivo", false, false, false, -1, nullptr, 1 },
            { u"EFECTIVO_USD", u"Efectivo ($)", u"USD", u"efectivo", true, false, false, -1, nullptr, 20 },
            { u"EFECTIVO_EUR", u"Efectivo (€)", u"EUR", u"efectivo", true, false, false, -1, nullptr, 21 },
            { u"PAGO_MOVIL", u"Pago Móvil", u"VES", u"pago_movil", false, true, false, 0, nullptr, 5 },
            { u"TDD", u"Tarjeta de débito", u"VES", u"tarjeta", false, false, false, -1, nullptr, 3 },
            { u"TDC", u"Tarjeta de crédito", u"VES", u"tarjeta", false, false, false, -1, nullptr, 4 },
            { u"TRANSFERENCIA", u"Transferencia", u"VES", u"transferencia", false, true, false, 1, nullptr, 6 },
            { u"ZELLE", u"Zelle", u"USD", u"zelle", true, true, false, 2, nullptr, 22 },
            { u"CREDITO", u"Crédito", u"VES", u"credito", false, false, false, -1, nullptr, QJsonValue::Null },
            { u"CREDITO_FAVOR", u"Crédito a favor", u"USD", u"credito_favor", false, false, false, -1, nullptr,
                QJsonValue::Null },
        };
        // Steps of ten leave room to slot a method in between. The ten regular methods get 10 to
        // 100 and the terminal, appended last, gets 110.
        int order = 10;
        // The card terminal of the branch's counter: the card methods charge on it, through its pinpad.
        // Its id is fixed so that the other records keep the ids the seed gives them.
        const MethodSpec terminal { u"PV-01", u"Punto de venta (pinpad)", u"VES", u"punto_venta", false, false, false,
            0, u"sitef", QJsonValue::Null };
        QList<MethodSpec> all(std::begin(methods), std::end(methods));
        all.append(terminal);
        for (const auto& spec : all) {
            // A driver is what marks the terminal, so this holds for PV-01 alone; TDD and TDC are
            // of kind "tarjeta" but have no driver and get null for acquirer, provider and
            // affiliation. It also guards the driver text below from being read when the pointer
            // is null.
            const bool card = spec.driver != nullptr;
            data.paymentMethods.append(QJsonObject {
                { u"id"_s, card ? u"0f6b1c2e-5d1a-4c7e-9a43-2b8e6f0d4a11"_s : m_random.uuid() },
                { u"code"_s, QString::fromUtf16(spec.code) },
                { u"label"_s, QString::fromUtf16(spec.label) },
                { u"currency"_s, QString::fromUtf16(spec.currency) },
                { u"kind"_s, QString::fromUtf16(spec.kind) },
                { u"appliesIgtf"_s, spec.igtf },
                { u"requiresReference"_s, spec.reference },
                { u"requiresCardLast4"_s, spec.last4 },
                { u"icon"_s, QJsonValue::Null },
                { u"sortOrder"_s, order },
                { u"isActive"_s, true },
                { u"isSystem"_s, true },
                { u"customFields"_s, QJsonArray {} },
                { u"bankAccountId"_s,
                    spec.account >= 0 ? QJsonValue(accountIds[spec.account]) : QJsonValue(QJsonValue::Null) },
                { u"acquiringBank"_s, card ? QJsonValue(u"Banco Andino"_s) : QJsonValue(QJsonValue::Null) },
                { u"posProvider"_s, card ? QJsonValue(u"platco"_s) : QJsonValue(QJsonValue::Null) },
                { u"affiliationNumber"_s, card ? QJsonValue(u"000123456"_s) : QJsonValue(QJsonValue::Null) },
                { u"terminalSerial"_s, QJsonValue::Null },
                { u"commissionDebit"_s, card ? 1.5 : 0.0 },
                { u"commissionCredit"_s, card ? 3.0 : 0.0 },
                { u"fiscalMedium"_s, spec.fiscalMedium },
                { u"posDriver"_s, card ? QJsonValue(QString::fromUtf16(spec.driver)) : QJsonValue(QJsonValue::Null) },
            });
            order += 10;
        }
    }

    // A reference and not a copy, so the options must live as long as the generator.
    // generateDemoData() meets this by using it within a single expression.
    const DemoDataOptions& m_options;
    Random m_random;
    QStringList m_branchIds;
    QHash<QString, QJsonObject> m_categories;
    QHash<QString, QJsonObject> m_brands;
    QHash<QString, QJsonObject> m_ingredients;
    // Therapeutic use by name to its id. It is a separate table because one use belongs to several
    // ingredients.
    QHash<QString, QString> m_uses;
    int m_products = 0;
};

} // namespace

// The administrator role may sell by its name alone, even with an empty permission list; other
// roles need the permission. Renaming that role in the user table would therefore remove this
// shortcut.
bool DemoUser::canSell() const
{
    return roleName == u"administrador"_s || permissions.contains(u"pos.sell"_s);
}

QJsonObject DemoUser::role() const
{
    return QJsonObject { { u"id"_s, roleId }, { u"name"_s, roleName } };
}

// The user as other code may show it, with the role nested as an object. Password, PIN and their
// hashes are left out here, so a field added to DemoUser stays hidden until it is listed.
QJsonObject DemoUser::sessionUser() const
{
    return QJsonObject {
        { u"id"_s, id },
        { u"email"_s, email },
        { u"username"_s, username },
        { u"fullName"_s, fullName },
        { u"role"_s, role() },
        { u"permissions"_s, QJsonArray::fromStringList(permissions) },
        { u"authorizedBranchIds"_s, QJsonArray::fromStringList(authorizedBranchIds) },
        { u"isActive"_s, isActive },
    };
}

// Leaves out the pairing code, which can be read only from the struct itself.
QJsonObject DemoTerminal::record() const
{
    return QJsonObject {
        { u"id"_s, id },
        { u"branchId"_s, branchId },
        { u"code"_s, code },
        { u"name"_s, name },
        { u"isActive"_s, isActive },
        { u"series"_s, series },
    };
}

// Searches from the front, which is enough for a handful of branches. An unknown id gives an empty
// object, so callers should test for that before reading fields.
QJsonObject DemoData::branch(const QString& id) const
{
    for (const auto& value : branches) {
        if (value.toObject().value(u"id"_s).toString() == id)
            return value.toObject();
    }
    return {};
}

// The single way in from outside. The generator is a temporary and is gone when this returns; the
// result owns all its data and keeps no link to the options.
DemoData generateDemoData(const DemoDataOptions& options)
{
    return Generator(options).run();
}

} // namespace talmir::sim
