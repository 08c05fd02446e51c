#include "PrometheusText.h"

#include <cmath>
#include <iomanip>

namespace greeting
{

void
PrometheusText::family(const std::string& name, const std::string& type, const std::string& help)
{
    // HELP text escapes only the backslash and the line end.
    std::string escaped;
    for(char c : help)
    {
        if(c == '\\')
        {
            escaped += "\\\\";
        }
        else if(c == '\n')
        {
            escaped += "\\n";
        }
        else
        {
            escaped += c;
        }
    }
    _out << "# HELP " << name << " " << escaped << "\n# TYPE " << name << " " << type << "\n";
}

void
PrometheusText::sample(const std::string& name, double value, const Labels& labels)
{
    _out << name;
    if(!labels.empty())
    {
        _out << "{";
        for(std::size_t i = 0; i < labels.size(); ++i)
        {
            _out << (i ? "," : "") << labels[i].first << "=\"" << escapeLabel(labels[i].second) << "\"";
        }
        _out << "}";
    }
    _out << " ";
    if(std::isinf(value))
    {
        _out << (value > 0 ? "+Inf" : "-Inf");
    }
    else if(std::isnan(value))
    {
        _out << "NaN";
    }
    else
    {
        _out << std::setprecision(15) << value;
    }
    _out << "\n";
}

std::string
PrometheusText::escapeLabel(const std::string& value)
{
    std::string escaped;
    for(char c : value)
    {
        switch(c)
        {
        case '\\':
            escaped += "\\\\";
            break;
        case '"':
            escaped += "\\\"";
            break;
        case '\n':
            escaped += "\\n";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

}
