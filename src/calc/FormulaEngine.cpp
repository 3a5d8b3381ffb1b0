/*
 * Turns formula source into a muParser program and evaluates it against a CalculationContext.
 * Compile splits the source into Const lines and one Result assignment, checks the expression's
 * characters and stray '=' signs, then defines the constants, the context's keywords, usrunning,
 * result and srunning() on a fresh parser and evaluates once, so syntax errors surface as
 * FormulaError with a source position. Run checks that a program belongs to this engine and still
 * points at the current slots, copies the context in, evaluates and writes the result back as a
 * float. All programs of one engine share the slots in mVariables.
 */
#include "calc/FormulaEngine.h"

#include "calc/CalculationContext.h"
#include "calc/FormulaError.h"

#include <muParser.h>

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

#include <cfloat>
#include <cmath>

namespace {

// Beside the context's keywords, every formula may read these two.
const char* const kRunningName = "usrunning";
const char* const kResultName = "result";

// Not a variable: a function of no arguments that formulas call as srunning() to get seconds.
const char* const kSecondsRunningName = "srunning";

// The user data is the running-time slot, read at each call, so the value follows the latest load
// of the context.
double SecondsRunning(void* usRunning) {
    return *static_cast<const double*>(usRunning) / 1000000.0;
}

// The expression library matches names case-sensitively and has no text literals we accept, so
// lower-casing the whole expression makes every name case-insensitive without changing its meaning.
// Only ASCII letters are touched, so character positions stay where they were.
QString AsciiLower(const QString& text) {
    QString lower = text;
    for (QChar& c : lower) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return lower;
}

// Printable ASCII plus tab and line breaks; anything else, such as a non-ASCII letter, is refused
// before the library sees it.
bool IsAllowedCharacter(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x20 && u <= 0x7e) || u == u'\t' || u == u'\n' || u == u'\r';
}

float ToSingle(double value) {
    // A finite double beyond the 32-bit range has no 32-bit value; it becomes an infinity, which
    // marks the result invalid, instead of an undefined conversion.
    if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX))
        return value > 0 ? INFINITY : -INFINITY;
    return float(value);
}

// The library reports an unknown token together with the rest of the expression; the user needs
// the name or symbol itself.
QString ShortToken(const QString& token) {
    const QString trimmed = token.trimmed();
    qsizetype length = 0;
    while (length < trimmed.size() &&
           (trimmed[length].isLetterOrNumber() || trimmed[length] == QLatin1Char('_') ||
            trimmed[length] == QLatin1Char('.')))
        ++length;
    // With no name character at the start the token is one symbol: "+x" shows as "+", and an empty
    // token stays empty.
    if (length == 0)
        length = std::min<qsizetype>(1, trimmed.size());
    if (length > 24)
        return trimmed.left(24) + QChar(0x2026);
    return trimmed.left(length);
}

// Maps the library's error codes to user messages quoting the offending token; a code without a
// case falls back to the library's own text.
QString MessageFor(const mu::ParserError& error, const QString& token) {
    const QString quoted = QLatin1Char('"') + ShortToken(token) + QLatin1Char('"');
    switch (error.GetCode()) {
    case mu::ecUNEXPECTED_OPERATOR:
        return QCoreApplication::translate("FormulaEngine", "Unexpected operator %1").arg(quoted);
    case mu::ecUNASSIGNABLE_TOKEN:
        return QCoreApplication::translate("FormulaEngine", "Unknown name or symbol %1").arg(quoted);
    case mu::ecUNEXPECTED_EOF:
        return QCoreApplication::translate("FormulaEngine", "The formula ends too early");
    case mu::ecUNEXPECTED_ARG_SEP:
    case mu::ecUNEXPECTED_ARG:
        return QStringLiteral("A comma may only separate the arguments of a function");
    case mu::ecUNEXPECTED_VAL:
        return QCoreApplication::translate("FormulaEngine", "Unexpected number %1").arg(quoted);
    case mu::ecUNEXPECTED_VAR:
        return QCoreApplication::translate("FormulaEngine", "Unexpected name %1").arg(quoted);
    case mu::ecUNEXPECTED_PARENS:
        return QCoreApplication::translate("FormulaEngine", "Unexpected parenthesis %1").arg(quoted);
    case mu::ecMISSING_PARENS:
        return QStringLiteral("A closing parenthesis is missing");
    case mu::ecUNEXPECTED_FUN:
        return QCoreApplication::translate("FormulaEngine", "Unexpected function %1").arg(quoted);
    case mu::ecTOO_MANY_PARAMS:
        return QCoreApplication::translate("FormulaEngine", "Too many arguments for %1").arg(quoted);
    case mu::ecTOO_FEW_PARAMS:
        return QCoreApplication::translate("FormulaEngine", "Too few arguments for %1").arg(quoted);
    case mu::ecUNEXPECTED_STR:
    case mu::ecSTRING_EXPECTED:
    case mu::ecVAL_EXPECTED:
    case mu::ecUNTERMINATED_STRING:
    case mu::ecSTR_RESULT:
        return QCoreApplication::translate("FormulaEngine", "Text in quotes is not allowed in a formula");
    case mu::ecUNEXPECTED_CONDITIONAL:
        return QCoreApplication::translate("FormulaEngine", "Misplaced \"?\"");
    case mu::ecMISSING_ELSE_CLAUSE:
        return QStringLiteral("\"?\" needs a matching \":\"");
    case mu::ecMISPLACED_COLON:
        return QStringLiteral("\":\" without a matching \"?\"");
    case mu::ecEMPTY_EXPRESSION:
        return QCoreApplication::translate("FormulaEngine", "The formula is empty");
    case mu::ecIDENTIFIER_TOO_LONG:
        return QStringLiteral("A name in the formula is too long");
    case mu::ecEXPRESSION_TOO_LONG:
        return QCoreApplication::translate("FormulaEngine", "The formula is too long");
    case mu::ecINVALID_CHARACTERS_FOUND:
        return QCoreApplication::translate("FormulaEngine",
                                           "The formula contains characters that are not allowed");
    default:
        return QString::fromStdString(error.GetMsg());
    }
}

struct Statement {
    QString expression;
    qsizetype offset = 0; // of the expression in the source
};

// "(x)" is handed on as "x", so that a fault at the end of x is reported as an expression that
// ends too early rather than as an unexpected closing parenthesis, and positions stay in x.
void StripOuterParentheses(QString& expression, qsizetype& offset) {
    const qsizetype first = expression.indexOf(QLatin1Char('('));
    const qsizetype last = expression.lastIndexOf(QLatin1Char(')'));
    // Stops unless an opening parenthesis has a closing one after it and only spaces stand before
    // the first and after the last.
    if (first < 0 || last < first)
        return;
    if (!expression.left(first).trimmed().isEmpty() || !expression.mid(last + 1).trimmed().isEmpty())
        return;
    // Depth walks from the first '(' up to, not including, the last ')'. In "(a+b)*(c)" it falls
    // to zero at index 4, so nothing is stripped.
    int depth = 0;
    for (qsizetype i = first; i < last; ++i) {
        if (expression[i] == QLatin1Char('('))
            ++depth;
        else if (expression[i] == QLatin1Char(')') && --depth == 0)
            return; // the first parenthesis closes before the last one: "(a) + (b)"
    }
    // Only one layer goes: "((a))" at offset 10 becomes "(a)" at offset 11.
    expression = expression.mid(first + 1, last - first - 1);
    offset += first + 1;
}

} // namespace

// Each program has its own parser, but the variable addresses it was given point into the engine's
// shared slots.
class FormulaEngine::Program {
public:
    const FormulaEngine* owner = nullptr;
    mu::Parser parser;
    // Where the library reads its variables; a program made before the slots moved is stale.
    const double* variables = nullptr;
};

FormulaEngine::FormulaEngine() = default;

FormulaEngine::FormulaEngine(CalculationContext* context) : FormulaEngine() {
    mContext = context;
}

FormulaEngine::~FormulaEngine() = default;

QStringList FormulaEngine::VariableNames() {
    return CalculationContext().Keywords +
           QStringList{QLatin1String(kRunningName), QLatin1String(kResultName)};
}

// Asks a throwaway parser for its built-in functions, adds srunning and sorts the names.
QStringList FormulaEngine::FunctionNames() {
    QStringList names;
    mu::Parser parser;
    for (const auto& function : parser.GetFunDef())
        names << QString::fromStdString(function.first);
    names << QLatin1String(kSecondsRunningName);
    names.sort();
    return names;
}

std::shared_ptr<FormulaEngine::Program> FormulaEngine::Compile() {
    // Matches "Const name = number" on a single line; the value is any run of non-space
    // characters, checked as a number below.
    static const QRegularExpression constantLine(
        QStringLiteral("^\\s*const\\s+([a-z_][a-z0-9_]*)\\s*=\\s*(\\S+)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    // A leading name followed by '=' but not '==', so "Result == 1" is not taken as an assignment
    // and fails as not assigning to Result.
    static const QRegularExpression assignment(QStringLiteral("^\\s*([a-z_][a-z0-9_]*)\\s*=(?!=)"),
                                               QRegularExpression::CaseInsensitiveOption);

    QList<std::pair<std::string, double>> constants;
    Statement statement;
    bool haveStatement = false;
    qsizetype lineStart = 0;
    // "<=" lets an empty source, or one ending in a newline, still visit its empty last line.
    while (lineStart <= mSource.size()) {
        qsizetype lineEnd = mSource.indexOf(QLatin1Char('\n'), lineStart);
        if (lineEnd < 0)
            lineEnd = mSource.size();
        const QString line = mSource.mid(lineStart, lineEnd - lineStart);
        const QRegularExpressionMatch constant = constantLine.match(line);
        if (constant.hasMatch()) {
            bool ok = false;
            // The C locale makes '.' the decimal point whatever the user's locale is.
            const double value = QLocale::c().toDouble(constant.captured(2), &ok);
            if (!ok)
                throw FormulaError(QStringLiteral("A constant needs a number"),
                                   lineStart + constant.capturedStart(2));
            // Constant names are lower-cased like the expression, so they match however they are
            // written.
            constants.append({AsciiLower(constant.captured(1)).toStdString(), value});
        } else if (!line.trimmed().isEmpty()) {
            // Everything from the first line that is not a constant on is the one statement.
            const QString rest = mSource.mid(lineStart);
            // Every later line, Const lines included, becomes part of the expression.
            const QRegularExpressionMatch target = assignment.match(rest);
            if (!target.hasMatch())
                throw FormulaError(QCoreApplication::translate(
                                       "FormulaEngine", "The source does not assign a value to Result"),
                                   lineStart);
            if (target.captured(1).compare(QLatin1String("result"), Qt::CaseInsensitive) != 0)
                throw FormulaError(
                    QCoreApplication::translate("FormulaEngine", "Only Result can be assigned a value"),
                    lineStart + target.capturedStart(1));
            // The expression starts just after '='; its offset turns library positions into source
            // positions.
            statement.expression = rest.mid(target.capturedEnd());
            statement.offset = lineStart + target.capturedEnd();
            StripOuterParentheses(statement.expression, statement.offset);
            haveStatement = true;
            break;
        }
        lineStart = lineEnd + 1;
    }

    // Runs even when no statement was found, over an empty expression, so that case reaches the
    // empty check below.
    const QString& expression = statement.expression;
    bool hasContent = false;
    for (qsizetype i = 0; i < expression.size(); ++i) {
        const QChar c = expression[i];
        if (!IsAllowedCharacter(c))
            throw FormulaError(QCoreApplication::translate("FormulaEngine",
                                                           "The character \"%1\" is not allowed in a formula")
                                   .arg(c),
                               statement.offset + i);
        // A lone '=' is refused, while "==", "<=", ">=" and "!=" pass because a neighbour marks
        // them as comparisons.
        if (c == QLatin1Char('=')) {
            const QChar before = i > 0 ? expression[i - 1] : QChar();
            const QChar after = i + 1 < expression.size() ? expression[i + 1] : QChar();
            const bool partOfComparison = after == QLatin1Char('=') || before == QLatin1Char('=') ||
                                          before == QLatin1Char('<') || before == QLatin1Char('>') ||
                                          before == QLatin1Char('!');
            if (!partOfComparison)
                throw FormulaError(QStringLiteral("A formula cannot assign values; use == to compare"),
                                   statement.offset + i);
        }
        // Parentheses and spaces alone, as in "( )", count as empty.
        if (!c.isSpace() && c != QLatin1Char('(') && c != QLatin1Char(')'))
            hasContent = true;
    }
    if (!haveStatement || !hasContent)
        throw FormulaError(QCoreApplication::translate("FormulaEngine", "The formula is empty"), -1);

    auto program = std::make_shared<Program>();
    program->owner = this;
    mu::Parser& parser = program->parser;
    try {
        // Drops the library's predefined constants, so only the source's Const lines define
        // constants.
        parser.ClearConst();
        for (const auto& [name, value] : constants)
            parser.DefineConst(name, value);
        // The slots are sized once per compile: the library keeps their addresses.
        const qsizetype keywords = mContext ? mContext->Keywords.size() : 0;
        // The size is kept when it already fits, so the slots keep their address and earlier
        // programs for the same keywords stay runnable; a changed keyword count reallocates and
        // makes them stale.
        if (mVariables.size() != std::size_t(keywords + 2))
            mVariables.assign(std::size_t(keywords + 2), 0.0);
        program->variables = mVariables.data();
        for (qsizetype i = 0; i < keywords; ++i)
            parser.DefineVar(mContext->Keywords[i].toStdString(), &mVariables[std::size_t(i)]);
        parser.DefineVar(kRunningName, &mVariables[mRunningSlot()]);
        parser.DefineVar(kResultName, &mVariables[mResultSlot()]);
        // srunning() gets the running slot's address as user data; false keeps the optimizer from
        // folding the call, so it is evaluated every time.
        parser.DefineFunUserData(kSecondsRunningName, &SecondsRunning, &mVariables[mRunningSlot()], false);
        parser.EnableOptimizer(true);
        // Only the parser sees the lower-cased text; the kept expression is the user's, so error
        // tokens can be shown as written.
        parser.SetExpr(AsciiLower(expression).toStdString());
        // The library translates the expression on its first evaluation; do that here so that
        // every syntax error surfaces while compiling.
        mLoadVariables();
        parser.Eval();
    } catch (const mu::ParserError& error) {
        const int position = error.GetPos();
        const QString token = QString::fromStdString(error.GetToken()).trimmed();
        qsizetype sourcePosition = -1;
        QString shownToken = token;
        // Library positions index the lower-cased expression, which has the user's length, so
        // adding the statement offset gives a source index; a position past the end is pulled back
        // to the end.
        if (position >= 0) {
            const qsizetype inExpression = std::min<qsizetype>(position, expression.size());
            sourcePosition = statement.offset + inExpression;
            const QString original = expression.mid(inExpression, token.size());
            // The user's own spelling is shown when it differs only in letter case, e.g. "Foo"
            // rather than "foo".
            if (original.compare(token, Qt::CaseInsensitive) == 0)
                shownToken = original;
        }
        throw FormulaError(MessageFor(error, shownToken), sourcePosition);
    }
    // A top-level comma yields several results, which a formula cannot use.
    if (parser.GetNumResults() != 1)
        throw FormulaError(QStringLiteral("A comma may only separate the arguments of a function"), -1);
    return program;
}

void FormulaEngine::Run(const std::shared_ptr<Program>& program) {
    if (!mContext)
        throw FormulaError(QStringLiteral("The formula has nothing to run against"), -1);
    // Without a program the source is compiled anew on each call, and that compile's errors are
    // thrown from here.
    const std::shared_ptr<Program> compiled = program ? program : Compile();
    if (compiled->owner != this)
        throw FormulaError(QStringLiteral("The compiled formula belongs to another engine"), -1);
    // A program from before a change in keyword count points at released slots; this check refuses
    // it before the library reads them.
    if (compiled->variables != mVariables.data() ||
        std::size_t(mContext->Keywords.size() + 2) != mVariables.size())
        throw FormulaError(QStringLiteral("The formula was compiled for other keywords"), -1);
    mLoadVariables();
    try {
        // The value goes through the result slot, from which mStoreResult converts it and writes
        // it to the context.
        mVariables[mResultSlot()] = compiled->parser.Eval();
    } catch (const mu::ParserError& error) {
        throw FormulaError(QString::fromStdString(error.GetMsg()), -1);
    }
    mStoreResult();
}

void FormulaEngine::mLoadVariables() {
    // Does nothing while the slots do not fit the context's keyword count, as before a first
    // compile.
    if (!mContext || mVariables.size() != std::size_t(mContext->Keywords.size() + 2))
        return;
    const CalculationContext& c = *mContext;
    for (qsizetype i = 0; i < c.Inputs.size(); ++i)
        mVariables[std::size_t(i)] = c.Inputs[i];
    mVariables[mRunningSlot()] = c.usRunning;
    // The previous result is loaded too, so a formula that reads result sees the last run's value.
    mVariables[mResultSlot()] = c.Result;
}

void FormulaEngine::mStoreResult() {
    mContext->Result = ToSingle(mVariables[mResultSlot()]);
}
